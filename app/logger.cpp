#include "app/logger.h"

#include "app/pathsafety.h"
#include "app/tools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringConverter>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Logger {
namespace {

bool isInitialized = false;
QString currentLogFilePath;
QFile logFile;
QtMessageHandler previousMessageHandler = nullptr;
QMutex logMutex;

QString levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("DEBUG");
    case QtInfoMsg:
        return QStringLiteral("INFO");
    case QtWarningMsg:
        return QStringLiteral("WARN");
    case QtCriticalMsg:
        return QStringLiteral("ERROR");
    case QtFatalMsg:
        return QStringLiteral("FATAL");
    }
    return QStringLiteral("LOG");
}

QString contextSuffix(const QMessageLogContext &context)
{
    if (context.file && context.line > 0)
        return QStringLiteral(" [%1:%2]")
                .arg(QString::fromUtf8(context.file), QString::number(context.line));
    if (context.category && std::strcmp(context.category, "default") != 0)
        return QStringLiteral(" [%1]").arg(QString::fromUtf8(context.category));
    return QString();
}

QString timestamp(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void writeToFile(const QString &line)
{
    QTextStream stream(&logFile);
    stream.setEncoding(QStringConverter::Utf8);
    stream << line << '\n';
    stream.flush();
    logFile.flush();
}

} // namespace

QString logFilePath()
{
    return currentLogFilePath;
}

QString withoutCredentials(const QString &message)
{
    if (!message.contains(QLatin1Char('@')))
        return message;
    static const QRegularExpression userInformation(
            QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/@\\s]+@"));
    QString shown = message;
    return shown.replace(userInformation, QStringLiteral("\\1<credentials hidden>@"));
}

QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                   const QDateTime &when, quintptr threadId)
{
    // One pass, so a "%1" inside the message or the category stays as it is.
    return QStringLiteral("%1 [%2] [tid=%3]%4 %5")
            .arg(timestamp(when), levelWord(type), QString::number(threadId, 16),
                 contextSuffix(context), message);
}

void removeOldLogs(const QString &dir, int keep)
{
    // Only this program's own names: "run-" date "-" time "-" milliseconds "-" pid ".log".
    static const QRegularExpression ownName(QStringLiteral("^run-\\d{8}-\\d{6}-\\d{3}-\\d+\\.log$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QFileInfoList found = QDir(dir).entryInfoList({QStringLiteral("run-*.log")},
                                                        QDir::Files | QDir::NoSymLinks, QDir::Time);
    QFileInfoList logs;
    for (const QFileInfo &info : found) {
        if (ownName.match(info.fileName()).hasMatch())
            logs << info;
    }
    for (qsizetype i = keep; i < logs.size(); ++i)
        QFile::remove(logs.at(i).absoluteFilePath());
}

bool initialize()
{
    QMutexLocker locker(&logMutex);
    if (isInitialized)
        return false;

    const QString filesDir = Tools::getFilesDir();
    const QString dir = filesDir + QStringLiteral("logs");
    if (!QDir(dir).exists())
        QDir().mkpath(dir);
    // A "logs" that leads outside the files directory is another program's folder: nothing
    // is written or pruned there.
    const bool inside = PathSafety::liesWithinOnDisk(dir, filesDir);

    const QString name = QStringLiteral("run-%1-%2.log")
                                 .arg(QDateTime::currentDateTime().toString(
                                              QStringLiteral("yyyyMMdd-HHmmss-zzz")),
                                      QString::number(QCoreApplication::applicationPid()));
    currentLogFilePath = dir + QLatin1Char('/') + name;
    logFile.setFileName(currentLogFilePath);
    if (!inside || !logFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "Failed to open log file: %s\n",
                     currentLogFilePath.toLocal8Bit().constData());
        std::fflush(stderr);
    }

    if (inside)
        removeOldLogs(dir, 10);

    previousMessageHandler = qInstallMessageHandler(messageHandler);
    isInitialized = true;
    return true;
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QString message = withoutCredentials(text);
    const QString line = formatLine(type, context, message, QDateTime::currentDateTime(),
                                    reinterpret_cast<quintptr>(QThread::currentThreadId()));
    QtMessageHandler previous = nullptr;
    {
        // Read under the lock: another thread may be in initialize() or shutdown().
        QMutexLocker locker(&logMutex);
        if (logFile.isOpen())
            writeToFile(line);
        previous = previousMessageHandler;
    }

    if (previous) {
        previous(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    }

    if (type == QtFatalMsg)
        std::abort();
}

void shutdown()
{
    QMutexLocker locker(&logMutex);
    if (!isInitialized)
        return;

    // Kept, not cleared: a thread already inside messageHandler still hands its message on
    // to the handler restored here.
    qInstallMessageHandler(previousMessageHandler);

    if (logFile.isOpen()) {
        writeToFile(timestamp(QDateTime::currentDateTime())
                    + QStringLiteral(" [INFO] [tid=main] [Log] Session log closed"));
        logFile.close();
    }
    isInitialized = false;
}

} // namespace Logger

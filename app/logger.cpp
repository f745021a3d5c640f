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
#include <QThread>
#include <QWaitCondition>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace Logger {
namespace {

bool isInitialized = false;
QString currentLogFilePath;
QFile logFile;
QtMessageHandler previousMessageHandler = nullptr;
QMutex logMutex;

// Lines wait here, under logMutex, until a warning or worse, a full buffer, the writer
// thread's next round (at most half a second later), shutdown, exit or a crash.
constexpr qsizetype pendingCapacity = 64 << 10;
constexpr int writeIntervalMs = 500;
QByteArray pending;
QWaitCondition linesPending;
bool writerStopping = false;
// Never destroyed: a process that exits without shutdown must not meet a joinable thread.
std::thread *writer = nullptr;

#ifdef Q_OS_WIN
// Written as a text-mode file would end its lines.
constexpr char lineEnd[] = "\r\n";
#else
constexpr char lineEnd[] = "\n";
#endif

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

// The same for now. The date and time of the current second are made once a second:
// local time asks the system for its time zone each time (glibc reads /etc/localtime's
// status for every call), and a run writes thousands of lines a second.
QString timestampNow()
{
    static QMutex secondMutex;
    static qint64 second = -1;
    static QString secondText;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QString text;
    {
        QMutexLocker locker(&secondMutex);
        if (now / 1000 != second) {
            second = now / 1000;
            secondText = QDateTime::fromMSecsSinceEpoch(second * 1000)
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss."));
        }
        text = secondText;
    }
    const int milliseconds = int(now % 1000);
    text += QLatin1Char(char('0' + milliseconds / 100));
    text += QLatin1Char(char('0' + milliseconds / 10 % 10));
    text += QLatin1Char(char('0' + milliseconds % 10));
    return text;
}

// With logMutex held.
void writePending()
{
    if (!pending.isEmpty() && logFile.isOpen())
        logFile.write(pending);
    pending.resize(0);
}

// With logMutex held. Write errors are ignored.
void appendLine(const QString &line, bool now)
{
    const QByteArray bytes = line.toUtf8() + lineEnd;
    if (pending.size() + bytes.size() > pendingCapacity)
        writePending();
    const bool wasEmpty = pending.isEmpty();
    pending += bytes;
    if (now || pending.size() >= pendingCapacity)
        writePending();
    else if (wasEmpty)
        linesPending.wakeAll();
}

void writeRounds()
{
    QMutexLocker locker(&logMutex);
    while (!writerStopping) {
        // Woken by the first line after a write; the lines then wait out the interval, so
        // the thread runs twice a second at most, not once a line.
        if (pending.isEmpty()) {
            linesPending.wait(&logMutex);
            continue;
        }
        linesPending.wait(&logMutex, writeIntervalMs);
        writePending();
    }
}

// With logMutex held; the thread is joined after it is released.
std::thread *stopWriter()
{
    writerStopping = true;
    linesPending.wakeAll();
    return std::exchange(writer, nullptr);
}

void join(std::thread *thread)
{
    if (thread) {
        thread->join();
        delete thread;
    }
}

// The waiting lines, when the process ends some other way than through shutdown. A thread
// that crashed holding the lock, or one that keeps it longer, loses them.
void writePendingIfFree()
{
    if (!logMutex.tryLock(100))
        return;
    writePending();
    logMutex.unlock();
}

void writeAtExit()
{
    std::thread *stopped = nullptr;
    if (logMutex.tryLock(100)) {
        writePending();
        stopped = stopWriter();
        logMutex.unlock();
    }
    join(stopped);
}

#ifdef Q_OS_WIN
LPTOP_LEVEL_EXCEPTION_FILTER previousExceptionFilter = nullptr;

LONG WINAPI writeBeforeCrash(EXCEPTION_POINTERS *exception)
{
    writePendingIfFree();
    return previousExceptionFilter ? previousExceptionFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

void watchForCrashes()
{
    previousExceptionFilter = SetUnhandledExceptionFilter(writeBeforeCrash);
}

void stopWatchingForCrashes()
{
    SetUnhandledExceptionFilter(previousExceptionFilter);
}
#else
constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction previousActions[std::size(crashSignals)];

void writeBeforeCrash(int signal)
{
    writePendingIfFree();
    // Raised again for the previous action, which takes it once this handler returns.
    for (size_t i = 0; i < std::size(crashSignals); ++i) {
        if (crashSignals[i] == signal)
            sigaction(signal, &previousActions[i], nullptr);
    }
    raise(signal);
}

void watchForCrashes()
{
    struct sigaction action = {};
    action.sa_handler = writeBeforeCrash;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(crashSignals); ++i)
        sigaction(crashSignals[i], &action, &previousActions[i]);
}

void stopWatchingForCrashes()
{
    for (size_t i = 0; i < std::size(crashSignals); ++i)
        sigaction(crashSignals[i], &previousActions[i], nullptr);
}
#endif

} // namespace

QString logFilePath()
{
    return currentLogFilePath;
}

QString withoutCredentials(const QString &message)
{
    // Scanned by hand, not with a regular expression: any thread logs, and a thread that ran
    // a compiled expression ends in a crash under MinGW's Qt.
    if (!message.contains(QLatin1Char('@')))
        return message;
    static const QString hidden = QStringLiteral("<credentials hidden>");
    const auto isSchemeCharacter = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
               || c == u'+' || c == u'.' || c == u'-';
    };
    const auto isLetter
            = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    QString shown;
    qsizetype copiedUpTo = 0;
    qsizetype separator = message.indexOf(QLatin1String("://"));
    while (separator >= 0) {
        // A scheme is a run of its characters before "://" that starts with a letter.
        qsizetype start = separator;
        bool hasLetter = false;
        while (start > 0 && isSchemeCharacter(message.at(start - 1))) {
            --start;
            hasLetter = hasLetter || isLetter(message.at(start));
        }
        const qsizetype userInformation = separator + 3;
        qsizetype end = userInformation;
        while (end < message.size() && message.at(end) != u'/' && message.at(end) != u'@'
               && !message.at(end).isSpace())
            ++end;
        const bool credentials = hasLetter && end > userInformation && end < message.size()
                                 && message.at(end) == u'@';
        if (credentials) {
            shown += QStringView(message).mid(copiedUpTo, userInformation - copiedUpTo);
            shown += hidden;
            copiedUpTo = end;
        }
        separator = message.indexOf(QLatin1String("://"), credentials ? end + 1 : separator + 1);
    }
    if (copiedUpTo == 0)
        return message;
    shown += QStringView(message).mid(copiedUpTo);
    return shown;
}

static QString lineWithStamp(QtMsgType type, const QMessageLogContext &context,
                             const QString &message, const QString &stamp, quintptr threadId)
{
    // One pass, so a "%1" inside the message or the category stays as it is.
    return QStringLiteral("%1 [%2] [tid=%3]%4 %5")
            .arg(stamp, levelWord(type), QString::number(threadId, 16), contextSuffix(context),
                 message);
}

QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                   const QDateTime &when, quintptr threadId)
{
    return lineWithStamp(type, context, message, timestamp(when), threadId);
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
    // Unbuffered: the lines wait in pending instead, and go in one write.
    if (!inside
        || !logFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "Failed to open log file: %s\n",
                     currentLogFilePath.toLocal8Bit().constData());
        std::fflush(stderr);
    }

    if (inside)
        removeOldLogs(dir, 10);

    static const bool exitHandled = std::atexit(writeAtExit) == 0;
    Q_UNUSED(exitHandled);
    pending.reserve(pendingCapacity);
    writerStopping = false;
    writer = new std::thread(writeRounds);
    watchForCrashes();

    previousMessageHandler = qInstallMessageHandler(messageHandler);
    isInitialized = true;
    return true;
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QString message = withoutCredentials(text);
    const QString line = lineWithStamp(type, context, message, timestampNow(),
                                       reinterpret_cast<quintptr>(QThread::currentThreadId()));
    QtMessageHandler previous = nullptr;
    {
        // Read under the lock: another thread may be in initialize() or shutdown().
        QMutexLocker locker(&logMutex);
        if (logFile.isOpen())
            appendLine(line, type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg);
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
    std::thread *stopped = nullptr;
    {
        QMutexLocker locker(&logMutex);
        if (!isInitialized)
            return;

        // Kept, not cleared: a thread already inside messageHandler still hands its message
        // on to the handler restored here.
        qInstallMessageHandler(previousMessageHandler);
        stopWatchingForCrashes();

        if (logFile.isOpen()) {
            appendLine(timestamp(QDateTime::currentDateTime())
                               + QStringLiteral(" [INFO] [tid=main] [Log] Session log closed"),
                       true);
            logFile.close();
        }
        pending.resize(0);
        stopped = stopWriter();
        isInitialized = false;
    }
    join(stopped);
}

} // namespace Logger

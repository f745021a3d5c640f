/*
 * Runs the minisign command line tool on files in temporary folders and reads back what it writes.
 * runMinisign() returns an empty string on success and a description otherwise; the key's
 * constructor keeps that text for error(), while minisignSignature() logs it and returns an empty
 * array. Two helpers build the matching trusted comment and manifest entry.
 */
#include "minisigntool.h"

#include "testsupport.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QProcess>

namespace {

QString runMinisign(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("minisign"), arguments);
    if (!process.waitForStarted())
        return QStringLiteral("minisign cannot be started: ") + process.errorString();
    // With its input closed, a tool that asks for something meets the end of input instead of
    // waiting for an answer.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("minisign %1 failed: %2")
                .arg(arguments.join(QLatin1Char(' ')),
                     QString::fromLocal8Bit(process.readAllStandardError()));
    return QString();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

MinisignKey::MinisignKey()
{
    // -W makes the key without a password, so signing later needs no prompt.
    failure = runMinisign({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                           publicKeyPath(), QStringLiteral("-s"), secretKeyPath()});
}

QString MinisignKey::publicKeyPath() const
{
    return dir.filePath(QStringLiteral("key.pub"));
}

QString MinisignKey::secretKeyPath() const
{
    return dir.filePath(QStringLiteral("key.key"));
}

QByteArray MinisignKey::publicKeyFile() const
{
    return readAll(publicKeyPath());
}

QByteArray MinisignKey::publicKeyLine() const
{
    // The first line of the file is a comment and the second the key; value(1) is empty if the
    // file could not be read.
    return publicKeyFile().split('\n').value(1);
}

QByteArray MinisignKey::sign(const QByteArray &content, const QString &fileName,
                             const QStringList &extra) const
{
    return minisignSignature(secretKeyPath(), content, fileName, extra);
}

QByteArray minisignSignature(const QString &secretKeyPath, const QByteArray &content,
                             const QString &fileName, const QStringList &extra)
{
    QTemporaryDir work;
    // The name matters beyond the folder, because minisign puts it in its default trusted comment.
    const QString path = work.filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QByteArray();
    // Closing flushes the content, which the tool would otherwise find incomplete.
    file.close();
    const QString signature = path + QStringLiteral(".minisig");
    const QString problem
            = runMinisign(QStringList{QStringLiteral("-S"), QStringLiteral("-s"), secretKeyPath,
                                      QStringLiteral("-m"), path, QStringLiteral("-x"), signature}
                          + extra);
    if (!problem.isEmpty()) {
        qWarning().noquote() << problem;
        return QByteArray();
    }
    return readAll(signature);
}

QString trustedComment(qint64 timestamp, const QString &fileName)
{
    // Both values go into one arg() call, so a "%1" inside fileName is not replaced in turn.
    return QStringLiteral("timestamp:%1\tfile:%2\thashed")
            .arg(QString::number(timestamp), fileName);
}

QJsonObject signedManifestEntry(const QString &path, const QByteArray &content)
{
    QJsonObject entry = manifestEntry(path, content);
    entry.insert(QStringLiteral("sha256"),
                 QString::fromLatin1(
                         QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    return entry;
}

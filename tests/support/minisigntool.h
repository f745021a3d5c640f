#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Debian ships no minisign for Windows, so the Windows build of a test that makes its keys
// and signatures with the tool skips; the Linux jobs run it.
#ifdef Q_OS_WIN
#define SKIP_WITHOUT_MINISIGN_TOOL() QSKIP("no minisign tool for Windows is to be had here")
#else
#define SKIP_WITHOUT_MINISIGN_TOOL()
#endif

// A key pair made by the real minisign tool in a temporary folder, and signatures made
// with it, so the tests check against the tool's own files.
class MinisignKey
{
public:
    MinisignKey();
    // Empty when the key could not be made.
    QString error() const { return failure; }
    QByteArray publicKeyFile() const;
    QByteArray publicKeyLine() const;
    QString publicKeyPath() const;
    QString secretKeyPath() const;
    // The ".minisig" content for content signed as a file called fileName; extra goes to
    // "minisign -S" ("-l" for the legacy form, "-t" and a trusted comment).
    QByteArray sign(const QByteArray &content, const QString &fileName,
                    const QStringList &extra = {}) const;

private:
    QTemporaryDir dir;
    QString failure;
};

// The same with any secret key file (made without a password).
QByteArray minisignSignature(const QString &secretKeyPath, const QByteArray &content,
                             const QString &fileName, const QStringList &extra = {});

// "timestamp:<seconds>\tfile:<name>\thashed", the trusted comment minisign writes.
QString trustedComment(qint64 timestamp, const QString &fileName);

// A manifest entry as signed repositories list it: path, size, MD5 "hash" and "sha256".
QJsonObject signedManifestEntry(const QString &path, const QByteArray &content);

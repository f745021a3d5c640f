#pragma once

#include "install/minisign.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QJsonObject;

// What a signed manifest must prove before the starter reads it: a valid minisign
// signature by the repository's key, a trusted comment naming this very manifest file
// (no serving one platform's manifest to another) and a timestamp not older than the
// newest one this install has accepted (no replaying an old manifest).
struct ManifestSignatureCheck
{
    bool accepted = false;
    QString problem;      // why not, for the log
    qint64 timestamp = 0; // the trusted comment's, when accepted
    QString keyId;
};

// The repository key setting: one or more minisign public key lines, separated by white
// space, so that a starter can trust the next key before the manifests are signed with it.
bool parseRepositoryKeys(const QByteArray &setting, QList<Minisign::PublicKey> *keys,
                         QString *error = nullptr);

// Accepts a signature made with any of keys.
ManifestSignatureCheck checkManifestSignature(const QList<Minisign::PublicKey> &keys,
                                              const QString &manifestFileName,
                                              const QByteArray &manifest,
                                              const QByteArray &signatureFile,
                                              qint64 newestAcceptedTimestamp);

// In a signed manifest every entry of "files" and "jvm_files" and the "jvm_zip" entry
// carry "sha256" (64 lower-case hex digits) and a whole, non-negative "size": the
// download check needs both. Empty when so, otherwise the first entry that does not.
QString strongDigestProblem(const QJsonObject &manifest);

bool isLowercaseSha256(const QString &text);

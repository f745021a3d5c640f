#pragma once

#include <QByteArray>
#include <QString>

// Reading and verifying the files of the minisign tool: its public keys and its
// signatures in the default "ED" form, over the file's BLAKE2b-512 digest. The legacy "Ed"
// form (minisign -l) is refused. No network, no files: bytes in, verdict out.
namespace Minisign {

struct PublicKey
{
    QByteArray keyId; // 8 bytes, as stored
    QByteArray key;   // the Ed25519 public key, 32 bytes
};

// The base64 line of a public key (the second line of a ".pub" file).
bool parsePublicKey(const QByteArray &line, PublicKey *key, QString *error = nullptr);
// A whole ".pub" file: an untrusted comment line, then the base64 line.
bool parsePublicKeyFile(const QByteArray &content, PublicKey *key, QString *error = nullptr);

enum class Outcome {
    Valid,
    Malformed,    // not a minisign signature file
    OtherKey,     // well formed, but made with another key
    BadSignature, // the file or the trusted comment does not match the signature
};

struct Verification
{
    Outcome outcome = Outcome::Malformed;
    QString problem;        // why it is not valid
    QString keyId;          // the signature's key id as minisign prints it, when readable
    QString trustedComment; // only set when valid
};

// Verifies signatureFile (the content of a ".minisig" file) over data with key. The
// trusted comment is handed out only when both the signature and the global signature
// over the comment hold.
Verification verify(const PublicKey &key, const QByteArray &data, const QByteArray &signatureFile);

// The value of the "name:value" field in a tab-separated trusted comment as minisign
// writes it ("timestamp:1700000000\tfile:x.txt\thashed"); null when there is none.
QString trustedCommentField(const QString &comment, const QString &name);

// A key id the way minisign prints it: the little-endian number in upper-case hex.
QString keyIdText(const QByteArray &keyId);

} // namespace Minisign

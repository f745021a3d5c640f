/*
 * Reads minisign public keys and signature files and checks signatures over data held in memory,
 * leaving the cryptography to libsodium. Verification goes from form to content: the four lines
 * and their base64, then algorithm and key id, then two Ed25519 checks with the same key. The
 * first covers the BLAKE2b digest of the data, the second the first signature followed by the
 * trusted comment. The comment is handed out only when both hold, which is what lets a caller rely
 * on the fields it then picks from it.
 */
#include "install/minisign.h"

#include <QByteArrayList>
#include <QStringList>

#include <sodium.h>

#include <algorithm>

namespace Minisign {

namespace {

constexpr int algorithmBytes = 2;
constexpr int keyIdBytes = 8;
constexpr int publicKeyBytes = 32;
constexpr int signatureBytes = 64;
// The space at the end belongs to both prefixes: a line without it is refused, and what follows it
// is the comment proper.
const QByteArray untrustedPrefix = QByteArrayLiteral("untrusted comment: ");
const QByteArray trustedPrefix = QByteArrayLiteral("trusted comment: ");

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Base64 as minisign writes it: canonical, padded, nothing else on the line.
bool decodeBase64(const QByteArray &text, int expectedBytes, QByteArray *decoded)
{
    const auto result
            = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Different texts can stand for the same bytes: "QR==" and "QQ==" both mean the single byte
    // "A". Encoding the result again and comparing leaves one accepted spelling, "QQ==". The
    // output is written only on success.
    if (!result || result.decoded.size() != expectedBytes || result.decoded.toBase64() != text)
        return false;
    *decoded = result.decoded;
    return true;
}

// The lines of a small text file; a final line end is optional, "\r\n" is taken as one.
QByteArrayList linesOf(QByteArray content)
{
    // Cut before the split, or a final line end would add an empty last line. Just one is cut, so
    // a further blank line still counts and upsets the line count the callers test.
    if (content.endsWith('\n'))
        content.chop(1);
    QByteArrayList lines = content.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

bool ed25519Verifies(const QByteArray &signature, const QByteArray &message, const QByteArray &key)
{
    // libsodium takes no length for signature and key and reads 64 and 32 bytes from the pointers,
    // so callers must have checked both sizes. It returns 0 for a match.
    return crypto_sign_verify_detached(
                   reinterpret_cast<const unsigned char *>(signature.constData()),
                   reinterpret_cast<const unsigned char *>(message.constData()),
                   quint64(message.size()),
                   reinterpret_cast<const unsigned char *>(key.constData()))
           == 0;
}

QByteArray blake2b512(const QByteArray &data)
{
    // The maximum is 64 bytes, which makes this BLAKE2b-512; the null key of length 0 selects the
    // plain, unkeyed hash.
    QByteArray digest(crypto_generichash_BYTES_MAX, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(digest.data()), size_t(digest.size()),
                       reinterpret_cast<const unsigned char *>(data.constData()),
                       quint64(data.size()), nullptr, 0);
    return digest;
}

Verification rejected(Outcome outcome, const QString &problem, const QString &keyId = QString())
{
    Verification verification;
    verification.outcome = outcome;
    verification.problem = problem;
    verification.keyId = keyId;
    return verification;
}

} // namespace

bool parsePublicKey(const QByteArray &line, PublicKey *key, QString *error)
{
    QByteArray decoded;
    if (!decodeBase64(line, algorithmBytes + keyIdBytes + publicKeyBytes, &decoded))
        return fail(error, QStringLiteral("not the base64 of a 42-byte minisign public key"));
    // This mark is the key's own. The "ED" that verify() asks for stands in the signature line, so
    // the two differ even for a matching pair.
    if (!decoded.startsWith("Ed"))
        return fail(error, QStringLiteral("not an Ed25519 minisign public key"));
    // Bytes 0 to 1 are the mark, 2 to 9 the key id, 10 to 41 the key. The caller's key is left as
    // it was unless all checks passed.
    key->keyId = decoded.mid(algorithmBytes, keyIdBytes);
    key->key = decoded.mid(algorithmBytes + keyIdBytes);
    return true;
}

bool parsePublicKeyFile(const QByteArray &content, PublicKey *key, QString *error)
{
    const QByteArrayList lines = linesOf(content);
    // Nothing signs the untrusted comment, so only its prefix is looked at.
    if (lines.size() != 2 || !lines[0].startsWith(untrustedPrefix))
        return fail(error, QStringLiteral("not a minisign public key file (an \"untrusted "
                                          "comment:\" line, then the key)"));
    return parsePublicKey(lines[1], key, error);
}

Verification verify(const PublicKey &key, const QByteArray &data, const QByteArray &signatureFile)
{
    // Repeated calls are harmless: 1 means already initialised, and only a negative value is a
    // failure.
    if (sodium_init() < 0)
        return rejected(Outcome::BadSignature, QStringLiteral("libsodium cannot be initialised"));
    // An unfilled key counts as OtherKey, so a caller with several keys goes on to the next. The
    // test also ensures the 32 bytes that libsodium will read.
    if (key.keyId.size() != keyIdBytes || key.key.size() != publicKeyBytes)
        return rejected(Outcome::OtherKey, QStringLiteral("no usable public key"));

    const QByteArrayList lines = linesOf(signatureFile);
    if (lines.size() != 4)
        return rejected(Outcome::Malformed,
                        QStringLiteral("%1 lines instead of 4").arg(QString::number(lines.size())));
    if (!lines[0].startsWith(untrustedPrefix))
        return rejected(Outcome::Malformed,
                        QStringLiteral("line 1 is no \"untrusted comment:\" line"));
    QByteArray signatureLine;
    if (!decodeBase64(lines[1], algorithmBytes + keyIdBytes + signatureBytes, &signatureLine))
        return rejected(Outcome::Malformed,
                        QStringLiteral("line 2 is not the base64 of a 74-byte signature"));
    if (!lines[2].startsWith(trustedPrefix))
        return rejected(Outcome::Malformed,
                        QStringLiteral("line 3 is no \"trusted comment:\" line"));
    QByteArray globalSignature;
    if (!decodeBase64(lines[3], signatureBytes, &globalSignature))
        return rejected(Outcome::Malformed,
                        QStringLiteral("line 4 is not the base64 of a 64-byte global signature"));

    const QByteArray algorithm = signatureLine.left(algorithmBytes);
    const QByteArray keyId = signatureLine.mid(algorithmBytes, keyIdBytes);
    const QByteArray signature = signatureLine.mid(algorithmBytes + keyIdBytes);
    // From here on the id is known, and each refusal carries it.
    const QString keyIdShown = keyIdText(keyId);
    // The legacy "Ed" form signs the data itself, so the 64-byte digest of a file signed
    // in the "ED" form would verify as data of its own under it: only "ED" is taken.
    if (algorithm == "Ed")
        return rejected(Outcome::Malformed,
                        QStringLiteral("a legacy signature (algorithm \"Ed\", made with "
                                       "minisign -l); sign again without -l"),
                        keyIdShown);
    if (algorithm != "ED")
        return rejected(Outcome::Malformed,
                        QStringLiteral("unknown signature algorithm \"%1\"")
                                .arg(QString::fromLatin1(algorithm.toHex())),
                        keyIdShown);
    // The id only selects the key and proves nothing itself. Comparing it before the signature
    // keeps BadSignature for data that the named key did not sign.
    if (keyId != key.keyId)
        return rejected(Outcome::OtherKey,
                        QStringLiteral("signed with another key (%1, not %2)")
                                .arg(keyIdShown, keyIdText(key.keyId)),
                        keyIdShown);

    if (!ed25519Verifies(signature, blake2b512(data), key.key))
        return rejected(Outcome::BadSignature,
                        QStringLiteral("the signature does not match the file"), keyIdShown);
    // The bytes are checked as they stand in the file; decoding them as UTF-8 first could change
    // them.
    const QByteArray comment = lines[2].mid(trustedPrefix.size());
    // Including the first signature ties the comment to it: a comment and global signature taken
    // from another file signed with this key would not match.
    if (!ed25519Verifies(globalSignature, signature + comment, key.key))
        return rejected(Outcome::BadSignature,
                        QStringLiteral("the global signature does not match the trusted comment"),
                        keyIdShown);

    Verification verification;
    verification.outcome = Outcome::Valid;
    verification.keyId = keyIdShown;
    verification.trustedComment = QString::fromUtf8(comment);
    return verification;
}

QString trustedCommentField(const QString &comment, const QString &name)
{
    // The colon is part of the match, so "file" does not find a field such as "filename:x".
    const QString prefix = name + QLatin1Char(':');
    const QStringList fields = comment.split(QLatin1Char('\t'));
    for (const QString &field : fields) {
        // The first match wins. In "timestamp:1700000000", a tab, "file:a.json", the name "file"
        // gives "a.json". An absent field and one with no value both give an empty text.
        if (field.startsWith(prefix))
            return field.mid(prefix.size());
    }
    return QString();
}

QString keyIdText(const QByteArray &keyId)
{
    QByteArray bigEndian = keyId;
    // The id is stored with its lowest byte first, while the number is written highest first:
    // bytes 01 02 and six zeros become 0000000000000201, shown as "201".
    std::reverse(bigEndian.begin(), bigEndian.end());
    // minisign prints the number without leading zeros.
    QString text = QString::fromLatin1(bigEndian.toHex().toUpper());
    // The length test keeps one digit, so an id of zeros reads "0".
    while (text.size() > 1 && text.startsWith(QLatin1Char('0')))
        text.remove(0, 1);
    return text;
}

} // namespace Minisign

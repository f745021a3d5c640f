#include "install/filedigest.h"

#include <QFile>

#include <memory>
#include <vector>

#ifdef STARTER_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#endif

namespace {

#ifdef STARTER_HAVE_LIBCRYPTO
// OpenSSL's digests use the processor's SHA extensions; Qt 6.4's SHA-256 is ten times slower.
class Hash
{
public:
    explicit Hash(QCryptographicHash::Algorithm algorithm)
        : context(EVP_MD_CTX_new())
    {
        const EVP_MD *type = algorithm == QCryptographicHash::Md5      ? EVP_md5()
                             : algorithm == QCryptographicHash::Sha256 ? EVP_sha256()
                                                                       : nullptr;
        if (type && context && EVP_DigestInit_ex(context, type, nullptr) == 1)
            usable = true;
        else
            fallback = std::make_unique<QCryptographicHash>(algorithm);
    }
    ~Hash() { EVP_MD_CTX_free(context); }
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;

    void addData(QByteArrayView data)
    {
        if (usable)
            EVP_DigestUpdate(context, data.data(), size_t(data.size()));
        else
            fallback->addData(data);
    }
    QByteArray result()
    {
        if (!usable)
            return fallback->result();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context, digest, &size);
        return QByteArray(reinterpret_cast<const char *>(digest), int(size));
    }

private:
    EVP_MD_CTX *context;
    bool usable = false;
    std::unique_ptr<QCryptographicHash> fallback;
};
#else
using Hash = QCryptographicHash;
#endif

} // namespace

QByteArray fileDigest(const QString &path, QCryptographicHash::Algorithm algorithm,
                      const std::atomic<bool> *stop)
{
    return fileDigests(path, {algorithm}, stop).value(0);
}

QByteArrayList fileDigests(const QString &path,
                           const QList<QCryptographicHash::Algorithm> &algorithms,
                           const std::atomic<bool> *stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    std::vector<std::unique_ptr<Hash>> hashes;
    for (const QCryptographicHash::Algorithm algorithm : algorithms)
        hashes.push_back(std::make_unique<Hash>(algorithm));
    // QCryptographicHash::addData(QIODevice *) reads 1 KiB at a time; this is several
    // times faster on large trees.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 read;
    while ((read = file.read(buffer.data(), buffer.size())) > 0) {
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        for (const auto &hash : hashes)
            hash->addData(QByteArrayView(buffer.constData(), qsizetype(read)));
    }
    if (read < 0)
        return {};
    QByteArrayList digests;
    for (const auto &hash : hashes)
        digests << hash->result();
    return digests;
}

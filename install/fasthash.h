#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>

#include <memory>

// A digest of a stream, as QCryptographicHash computes it. Where the library is built with
// OpenSSL (STARTER_HAVE_LIBCRYPTO, set for its own sources only) MD5 and SHA-256 come from
// libcrypto.
#ifdef STARTER_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#endif

#ifdef STARTER_HAVE_LIBCRYPTO
// OpenSSL's digests use the processor's SHA extensions; Qt 6.4's SHA-256 is ten times slower.
class FastHash
{
public:
    explicit FastHash(QCryptographicHash::Algorithm algorithm)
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
    ~FastHash() { EVP_MD_CTX_free(context); }
    FastHash(const FastHash &) = delete;
    FastHash &operator=(const FastHash &) = delete;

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
using FastHash = QCryptographicHash;
#endif

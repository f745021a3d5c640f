#include "install/digest.h"

#include <openssl/evp.h>

namespace {

// libcrypto's digests use the processor's SHA extensions; Qt 6.4's SHA-256 is ten times
// slower. Fetched once: an implicit fetch on every start costs a lookup per file.
const EVP_MD *digestType(Digest::Algorithm algorithm)
{
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    static EVP_MD *const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static EVP_MD *const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm == Digest::Algorithm::Md5 ? md5 : sha256;
#else
    return algorithm == Digest::Algorithm::Md5 ? EVP_md5() : EVP_sha256();
#endif
}

} // namespace

void Digest::FreeContext::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

Digest::Digest(Algorithm algorithm)
    : context(EVP_MD_CTX_new())
{
    const EVP_MD *type = digestType(algorithm);
    if (context && (!type || EVP_DigestInit_ex(context.get(), type, nullptr) != 1))
        context.reset();
}

Digest::~Digest() = default;
Digest::Digest(Digest &&) noexcept = default;
Digest &Digest::operator=(Digest &&) noexcept = default;

void Digest::addData(QByteArrayView data)
{
    if (context && !data.isEmpty()
        && EVP_DigestUpdate(context.get(), data.data(), size_t(data.size())) != 1)
        context.reset();
}

QByteArray Digest::result() const
{
    if (!context)
        return QByteArray();
    // Finished on a copy, so the stream can go on.
    std::unique_ptr<EVP_MD_CTX, FreeContext> copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context.get()) != 1
        || EVP_DigestFinal_ex(copy.get(), digest, &size) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), int(size));
}

QByteArray Digest::hash(QByteArrayView data, Algorithm algorithm)
{
    Digest digest(algorithm);
    digest.addData(data);
    return digest.result();
}

#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

struct evp_md_ctx_st;

// MD5 or SHA-256 of a stream of bytes, the one way this program computes a digest. The
// library behind it is this unit's own business.
class Digest
{
public:
    enum class Algorithm { Md5, Sha256 };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(Digest &&) noexcept;
    Digest &operator=(Digest &&) noexcept;
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;

    void addData(QByteArrayView data);
    // The raw digest of the bytes added so far; more may be added afterwards. Empty when
    // the digest could not be set up, which no expected digest matches.
    QByteArray result() const;

    static QByteArray hash(QByteArrayView data, Algorithm algorithm);

private:
    struct FreeContext
    {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, FreeContext> context;
};

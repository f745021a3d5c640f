/*
 * Compares a body with its expected size and digests as the pieces arrive. The constructor sets up
 * a hash only for a digest that is given, add() counts each piece and passes it to those hashes,
 * and mismatch() joins the differences into one line. Once a piece would pass the expected size,
 * exceeded stays set and the digests of the incomplete body are not compared.
 */
#include "install/contentcheck.h"

#include <QStringList>

namespace {

std::optional<PipelinedDigest> hashIfExpected(const QByteArray &digest, Digest::Algorithm algorithm,
                                              DigestThread *thread)
{
    if (digest.isEmpty())
        return std::nullopt;
    return std::make_optional<PipelinedDigest>(algorithm, thread);
}

void compareDigest(QStringList &differences, const char *name, const QByteArray &expected,
                   const std::optional<PipelinedDigest> &hash)
{
    if (!hash)
        return;
    // toHex() gives lower case, so the expected digest is lowered to compare, while the log shows
    // it as given.
    const QByteArray actual = hash->result().toHex();
    if (actual != expected.toLower()) {
        differences << QStringLiteral("expected%1=%2 actual%1=%3")
                               .arg(QLatin1String(name), QString::fromLatin1(expected),
                                    QString::fromLatin1(actual));
    }
}

} // namespace

ContentCheck::ContentCheck(const ExpectedContent &expected, DigestThreads *threads)
    : expected(expected)
    , md5(hashIfExpected(expected.md5, Digest::Algorithm::Md5, threads ? &threads->md5 : nullptr))
    , sha256(hashIfExpected(expected.sha256, Digest::Algorithm::Sha256,
                            threads ? &threads->sha256 : nullptr))
{
}

ContentCheck::~ContentCheck() = default;
ContentCheck::ContentCheck(ContentCheck &&) noexcept = default;
ContentCheck &ContentCheck::operator=(ContentCheck &&) noexcept = default;

bool ContentCheck::add(const QByteArray &piece)
{
    if (exceeded)
        return false;
    // With a size of 100 and 90 bytes taken, a piece of 10 is accepted; one of 20 is refused,
    // leaving bytes at 90 and refusedAt at 110.
    if (expected.size && bytes + piece.size() > *expected.size) {
        exceeded = true;
        refusedAt = bytes + piece.size();
        return false;
    }
    bytes += piece.size();
    if (md5)
        md5->addData(piece);
    if (sha256)
        sha256->addData(piece);
    return true;
}

bool ContentCheck::isSettled() const
{
    // A digest that was not asked for counts as ready.
    return (!md5 || md5->isReady()) && (!sha256 || sha256->isReady());
}

QString ContentCheck::mismatch() const
{
    QStringList differences;
    if (exceeded) {
        differences << QStringLiteral("expectedSize=%1 actualSizeAtLeast=%2")
                               .arg(QString::number(*expected.size), QString::number(refusedAt));
    } else if (expected.size && expected.exactSize && bytes != *expected.size) {
        // Only a short body gets here, as add() refuses a longer one.
        differences << QStringLiteral("expectedSize=%1 actualSize=%2")
                               .arg(QString::number(*expected.size), QString::number(bytes));
    }
    if (!exceeded) {
        compareDigest(differences, "Md5", expected.md5, md5);
        compareDigest(differences, "Sha256", expected.sha256, sha256);
    }
    return differences.join(QLatin1Char(' '));
}

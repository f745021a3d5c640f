#include "install/contentcheck.h"

#include "install/digestworker.h"

#include <QStringList>

namespace {

void compareDigest(QStringList &differences, const char *name, const QByteArray &expected,
                   const QByteArray &digest)
{
    if (expected.isEmpty())
        return;
    const QByteArray actual = digest.toHex();
    if (actual != expected.toLower()) {
        differences << QStringLiteral("expected%1=%2 actual%1=%3")
                               .arg(QLatin1String(name), QString::fromLatin1(expected),
                                    QString::fromLatin1(actual));
    }
}

} // namespace

ContentCheck::ContentCheck(const ExpectedContent &expected)
    : expected(expected)
{
    if (!expected.md5.isEmpty() || !expected.sha256.isEmpty()) {
        digests = std::make_shared<DigestStream>(!expected.md5.isEmpty(),
                                                 !expected.sha256.isEmpty());
    }
}

ContentCheck::~ContentCheck()
{
    release();
}

ContentCheck::ContentCheck(ContentCheck &&other) noexcept
    : expected(std::move(other.expected))
    , digests(std::move(other.digests))
    , block(std::move(other.block))
    , blockBytes(other.blockBytes)
    , bytes(other.bytes)
    , exceeded(other.exceeded)
    , refusedAt(other.refusedAt)
    , verdict(std::move(other.verdict))
{
    other.digests.reset();
}

ContentCheck &ContentCheck::operator=(ContentCheck &&other) noexcept
{
    if (this == &other)
        return *this;
    release();
    expected = std::move(other.expected);
    digests = std::move(other.digests);
    other.digests.reset();
    block = std::move(other.block);
    blockBytes = other.blockBytes;
    bytes = other.bytes;
    exceeded = other.exceeded;
    refusedAt = other.refusedAt;
    verdict = std::move(other.verdict);
    return *this;
}

// A body given up: the worker skips what is left of it and calls nobody back.
void ContentCheck::release()
{
    if (digests)
        digests->cancel();
    digests.reset();
}

bool ContentCheck::add(const QByteArray &piece)
{
    if (exceeded)
        return false;
    if (expected.size && bytes + piece.size() > *expected.size) {
        exceeded = true;
        refusedAt = bytes + piece.size();
        return false;
    }
    bytes += piece.size();
    verdict.reset();
    if (digests && !piece.isEmpty()) {
        block.append(piece);
        blockBytes += piece.size();
        if (blockBytes >= blockSize)
            handOver();
    }
    return true;
}

void ContentCheck::handOver()
{
    DigestStream::post(digests, std::move(block), blockBytes);
    block = {};
    blockBytes = 0;
}

bool ContentCheck::holdsBack()
{
    return digests && digests->holdsBack(backlogLimit);
}

void ContentCheck::whenCaughtUp(std::function<void()> callback)
{
    if (digests)
        digests->setDrained(std::move(callback));
}

void ContentCheck::keepUp()
{
    if (digests)
        digests->wait(backlogLimit / 2);
}

QString ContentCheck::mismatch() const
{
    if (verdict)
        return *verdict;
    QStringList differences;
    if (exceeded) {
        differences << QStringLiteral("expectedSize=%1 actualSizeAtLeast=%2")
                               .arg(QString::number(*expected.size), QString::number(refusedAt));
    } else if (expected.size && expected.exactSize && bytes != *expected.size) {
        differences << QStringLiteral("expectedSize=%1 actualSize=%2")
                               .arg(QString::number(*expected.size), QString::number(bytes));
    }
    if (!exceeded && digests) {
        // The tail is digested here: waiting for the worker to wake for it would cost more.
        // Only once the worker is done with the blocks before it, as the digest is in order.
        digests->wait();
        for (const QByteArray &piece : block)
            digests->addHere(piece);
        block.clear();
        blockBytes = 0;
        compareDigest(differences, "Md5", expected.md5, digests->md5Result());
        compareDigest(differences, "Sha256", expected.sha256, digests->sha256Result());
    }
    verdict = differences.join(QLatin1Char(' '));
    return *verdict;
}

/*
 * Turns a list of paths into stamps and digests on a thread pool, in the order of the paths.
 * start() does this in the background through run, while digestsOf() blocks its caller. Both end
 * in digestOf(), which stamps the file, asks the cache if there is one, and reads the content only
 * when that gives no answer.
 */
#include "install/filehashpool.h"

#include "install/digestcache.h"
#include "install/durablefile.h"
#include "install/filedigest.h"

#include <QFileInfo>

#include <algorithm>
#include <QtConcurrent>

// Bytes past the 32nd are cut off. An MD5 sets length to 16, and an empty raw leaves it 0, which
// isEmpty() reports.
InlineDigest::InlineDigest(QByteArrayView raw)
    : length(quint8(std::min(raw.size(), qsizetype(32))))
{
    std::copy_n(raw.data(), length, data.begin());
}

QString InlineDigest::hex() const
{
    return QString::fromLatin1(bytes().toByteArray().toHex());
}

FileHashPool::FileHashPool() = default;

FileHashPool::~FileHashPool()
{
    stop();
}

void FileHashPool::start(const QStringList &paths, const DigestSource &source, Done done)
{
    run.start(
            [this, paths, source](const std::atomic<bool> &stop) {
                return QtConcurrent::blockingMapped<QList<LocalFileDigest>>(
                        &pool, paths, [&source, &stop](const QString &path) {
                            return digestOf(path, source, &stop);
                        });
            },
            std::move(done));
}

bool FileHashPool::isRunning() const
{
    return run.isRunning();
}

void FileHashPool::stop()
{
    run.stop();
    pool.waitForDone();
}

QList<LocalFileDigest> FileHashPool::digestsOf(const QStringList &paths, const DigestSource &source,
                                               const std::atomic<bool> *stop)
{
    if (paths.isEmpty())
        return {};
    QThreadPool pool;
    return QtConcurrent::blockingMapped<QList<LocalFileDigest>>(
            &pool, paths,
            [source, stop](const QString &path) { return digestOf(path, source, stop); });
}

LocalFileDigest FileHashPool::digestOf(const QString &path, const DigestSource &source,
                                       const std::atomic<bool> *stop)
{
    LocalFileDigest digest;
    // A file skipped here looks like a missing one, since regularFile stays false.
    if (stop && stop->load(std::memory_order_relaxed))
        return digest;
    // Stamped before the read: a change while it is read shows in the next stamp.
    digest.stamp = fileStampOf(path);
    digest.regularFile = digest.stamp.regularFile;
    if (!digest.regularFile)
        return digest;
    if (source.cache && path.startsWith(source.cache->filesDir)) {
        // The cache is asked by path relative to filesDir: with "/g/" as filesDir, "/g/lib/a.jar"
        // is looked up as "lib/a.jar".
        const std::optional<CachedDigest> cached
                = source.cache->trusted(path.mid(source.cache->filesDir.size()), digest.stamp);
        // An entry without a SHA-256 counts as a miss when one is asked for, and the file is then
        // read for both digests.
        if (cached && (!source.sha256 || !cached->sha256.isEmpty())) {
            digest.md5 = InlineDigest(cached->md5);
            if (source.sha256)
                digest.sha256 = InlineDigest(cached->sha256);
            digest.fromCache = true;
            return digest;
        }
    }
    QList<Digest::Algorithm> algorithms{Digest::Algorithm::Md5};
    if (source.sha256)
        algorithms << Digest::Algorithm::Sha256;
    const QByteArrayList digests = fileDigests(path, algorithms, stop);
    // regularFile is already true here, so an empty md5 marks a file that exists but was not read
    // to its end.
    if (digests.isEmpty())
        return digest;
    if (source.syncComputed)
        DurableFile::syncFile(path); // best effort: a file not on disk is hashed again
    digest.md5 = InlineDigest(digests.value(0));
    // With MD5 alone the list has one entry, so value(1) is empty and sha256 stays empty.
    digest.sha256 = InlineDigest(digests.value(1));
    return digest;
}

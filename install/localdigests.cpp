#include "install/localdigests.h"

#include "install/durablefile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

// A folder of their own keeps them apart from anything a manifest lists.
QString LocalDigests::cachePath(const QString &filesDir)
{
    return filesDir + QStringLiteral(".digests/cache");
}

QString LocalDigests::openRunPath(const QString &filesDir)
{
    return filesDir + QStringLiteral(".digests/run");
}

namespace {

// Made when missing; a link there could lead out of the files directory and is not used.
bool folderReady(const QString &filesDir)
{
    const QString folder = QFileInfo(LocalDigests::cachePath(filesDir)).path();
    if (QFileInfo(folder).isSymLink()) {
        qWarning().noquote() << QStringLiteral("[Manifest] Not using the digest folder, it is a "
                                               "link path=%1")
                                        .arg(folder);
        return false;
    }
    return QDir().mkpath(folder);
}

} // namespace

bool LocalDigests::verifyRequested()
{
    return QCoreApplication::arguments().contains(QStringLiteral("verify"));
}

qint64 LocalDigests::systemNow()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000000;
}

void LocalDigests::start(const Check &newCheck, FileHashPool::Done done)
{
    pool.stop();
    check = newCheck;
    digests.clear();
    forgotten.clear();
    computed = 0;
    checkedAt = now();

    cache = DigestCache();
    CacheState state;
    const bool folderUsable = folderReady(check.filesDir);
    if (folderUsable)
        state.loaded = DigestCache::load(cachePath(check.filesDir), &cache, &state.problem,
                                         &state.missing);
    else
        state.problem = QStringLiteral("its folder is a link or cannot be made");
    // Open because this very run opened it for an earlier check is no run left open.
    state.runLeftOpen = !openedByThisRun && QFile::exists(openRunPath(check.filesDir));
    const QString reason = fullCheckReason(cache, state, check.filesDir, checkedAt, check.verify);
    fullCheck = !reason.isEmpty();
    if (fullCheck) {
        qDebug().noquote()
                << QStringLiteral("[Manifest] Full check of every local file: %1").arg(reason);
        if (!state.loaded && !state.missing)
            qWarning().noquote() << QStringLiteral("[Manifest] Digest cache unreadable path=%1 "
                                                   "error=%2")
                                            .arg(cachePath(check.filesDir), state.problem);
    }

    // Until this run ends well, the next one trusts no cache.
    QString error;
    if (folderUsable && !state.runLeftOpen && !openedByThisRun) {
        if (DurableFile::writeRecord(openRunPath(check.filesDir), QByteArray(), &error))
            openedByThisRun = true;
        else
            qWarning().noquote() << QStringLiteral(
                                            "[Manifest] Could not mark the run path=%1 error=%2")
                                            .arg(openRunPath(check.filesDir), error);
    }

    DigestSource source;
    source.cache = fullCheck ? nullptr : &cache;
    source.sha256 = check.sha256;
    source.syncComputed = true;
    pool.start(check.paths, source,
               [this, done](const QList<LocalFileDigest> &found) { finish(found, done); });
}

void LocalDigests::finish(const QList<LocalFileDigest> &found, const FileHashPool::Done &done)
{
    digests = found;
    qsizetype fromCache = 0;
    for (const LocalFileDigest &digest : found) {
        if (digest.fromCache)
            ++fromCache;
        else if (!digest.md5.isEmpty())
            ++computed;
    }
    qDebug().noquote() << QStringLiteral("[Manifest] Local digests fromCache=%1 computed=%2")
                                  .arg(QString::number(fromCache), QString::number(computed));
    done(found);
}

void LocalDigests::forget(const QStringList &paths)
{
    for (const QString &path : paths)
        forgotten.insert(path);
}

void LocalDigests::keep()
{
    // Nothing new to vouch for: the cache as it stands says the same.
    const auto fromCache
            = std::count_if(digests.cbegin(), digests.cend(),
                            [](const LocalFileDigest &digest) { return digest.fromCache; });
    if (!fullCheck && computed == 0 && forgotten.isEmpty() && fromCache == cache.entries.size())
        return;
    DigestCache kept;
    kept.filesDir = check.filesDir;
    kept.fullCheckAt = fullCheck ? checkedAt : cache.fullCheckAt;
    for (qsizetype i = 0; i < digests.size() && i < check.paths.size(); ++i) {
        const QString &path = check.paths.at(i);
        const LocalFileDigest &digest = digests.at(i);
        if (!digest.regularFile || digest.md5.isEmpty() || forgotten.contains(path)
            || !path.startsWith(check.filesDir))
            continue;
        CachedDigest entry;
        entry.stamp = digest.stamp;
        entry.md5 = QByteArray::fromHex(digest.md5.toLatin1());
        entry.sha256 = QByteArray::fromHex(digest.sha256.toLatin1());
        kept.entries.insert(path.mid(check.filesDir.size()), entry);
    }
    kept.writtenAt = systemNow();
    QString error;
    if (!folderReady(check.filesDir) || !kept.save(cachePath(check.filesDir), &error))
        qWarning().noquote() << QStringLiteral("[Manifest] Could not write the digest cache "
                                               "path=%1 error=%2")
                                        .arg(cachePath(check.filesDir), error);
    cache = kept;
    fullCheck = false;
    computed = 0;
}

void LocalDigests::endRun(const QString &filesDir)
{
    const QString path = openRunPath(filesDir);
    if (QFile::exists(path) && !QFile::remove(path))
        qWarning().noquote()
                << QStringLiteral("[Manifest] Could not end the run path=%1").arg(path);
}

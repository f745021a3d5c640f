/*
 * Builds manifest requests, lists the mirrors to try and ties each reply to the repository it was
 * asked from. That base travels as a property of the reply, with currentRepository as the
 * fallback.
 */
#include "engine/repositoryurls.h"

#include "app/configuration.h"
#include "app/tools.h"
#include "engine/downloader.h"
#include "engine/repositorylayout.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QVariant>

QNetworkRequest makeManifestRequest()
{
    // A fresh stamp on every request, retries included, so no cache answers for the server.
    const QString path = manifestPathFor(Tools::getOS(), QSysInfo::currentCpuArchitecture(),
                                         QRandomGenerator::global()->generate());
    return QNetworkRequest(QUrl(appendUrlPath(currentRepository, path), QUrl::TolerantMode));
}

// A null reply leaves known false and both URLs empty, yet repository is still filled, from
// currentRepository.
FileRequest::FileRequest(const QNetworkReply *reply)
    : known(reply != nullptr)
    , requestedUrl(reply ? reply->request().url() : QUrl())
    , replyUrl(reply ? reply->url().toString() : QString())
    , repository(replyRepository(reply))
{
}

QString replyRepository(const QNetworkReply *reply)
{
    // The property holds the base as it was when the request started, so it stays right if
    // currentRepository changes later.
    if (reply) {
        const QString base = reply->property("requestRepository").toString();
        if (!base.isEmpty())
            return base;
    }
    return currentRepository;
}

QStringList mirrorRepositoriesFrom(const QString &primary, const QString &reserve,
                                   const QString &backup)
{
    QStringList mirrors;
    for (const QString &base : {primary, reserve, backup}) {
        // Keeps the order and drops blanks and exact repeats: A, A, B gives A, B.
        if (!base.trimmed().isEmpty() && !mirrors.contains(base))
            mirrors.append(base);
    }
    return mirrors;
}

QStringList downloadMirrorRepositories()
{
    return mirrorRepositoriesFrom(FILES_REPOSITORY_PRIMARY, FILES_REPOSITORY_RESERVE,
                                  FILES_REPOSITORY_BACKUP);
}

QString mirrorDisplayName(const QString &base)
{
    // If two constants hold the same text, the earlier name wins.
    if (base == FILES_REPOSITORY_PRIMARY)
        return Downloader::tr("Primary");
    if (base == FILES_REPOSITORY_RESERVE)
        return Downloader::tr("Reserve");
    if (base == FILES_REPOSITORY_BACKUP)
        return Downloader::tr("Backup");
    return Downloader::tr("Other");
}

void prependRetryUrl(QQueue<QUrl> &queue, const QUrl &url)
{
    // downloadNextFile() takes from the front, so the retry comes before the remaining files.
    queue.prepend(url);
}

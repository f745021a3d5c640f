#pragma once

#include <QQueue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "engine/repositorylayout.h"
#include "engine/urlpaths.h"

class QNetworkReply;
class QNetworkRequest;

// Repository base URLs are absolute https URLs ending in "/", compared as exact,
// case-sensitive text.

QNetworkRequest makeManifestRequest();

// The base the reply's request went to ("requestRepository"), else currentRepository.
QString replyRepository(const QNetworkReply *reply);

// What a fail-over needs of the request that brought a file: taken from its reply, or kept
// from it while the file waited for its digests.
struct FileRequest
{
    FileRequest() = default;
    // Every reply is one.
    FileRequest(const QNetworkReply *reply); // NOLINT(google-explicit-constructor)

    bool known = false; // made from a reply
    QUrl requestedUrl;  // what the request was made for
    QString replyUrl;   // where the answer came from, after redirects
    QString repository; // replyRepository()
};

QStringList mirrorRepositoriesFrom(const QString &primary, const QString &reserve,
                                   const QString &backup);
QStringList downloadMirrorRepositories();
QString mirrorDisplayName(const QString &base);

void prependRetryUrl(QQueue<QUrl> &queue, const QUrl &url);

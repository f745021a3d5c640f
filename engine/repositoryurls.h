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

QStringList mirrorRepositoriesFrom(const QString &primary, const QString &reserve,
                                   const QString &backup);
QStringList downloadMirrorRepositories();
QString mirrorDisplayName(const QString &base);

void prependRetryUrl(QQueue<QUrl> &queue, const QUrl &url);

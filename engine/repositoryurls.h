#pragma once

#include <QQueue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "engine/repositorylayout.h"

class QNetworkReply;
class QNetworkRequest;

// Joining and splitting repository base URLs and repository-relative paths. Bases are
// absolute https URLs ending in "/", compared as exact, case-sensitive text.

QString appendUrlPath(QString base, QString path);
QString normalizeLeadingSlash(QString text);
QString relativeUrlPath(const QString &url, const QString &base);

QNetworkRequest makeManifestRequest();

// The base the reply's request went to ("requestRepository"), else currentRepository.
QString replyRepository(const QNetworkReply *reply);

QStringList mirrorRepositoriesFrom(const QString &primary, const QString &reserve,
                                   const QString &backup);
QStringList downloadMirrorRepositories();
QString mirrorDisplayName(const QString &base);

void prependRetryUrl(QQueue<QUrl> &queue, const QUrl &url);

#pragma once

#include <QString>
#include <QUrl>

// Joining and splitting repository base URLs and repository-relative paths. QtCore only,
// so the operators' repository tool sends paths through exactly the starter's code.

QString appendUrlPath(QString base, QString path);
QString normalizeLeadingSlash(QString text);
QString relativeUrlPath(const QString &url, const QString &base);

// The URL a repository-relative path is requested from.
QUrl fileUrlFor(const QString &base, const QString &path);
// Where a reply to requestUrl is stored, relative to the files directory.
QString storedPathFor(const QUrl &requestUrl, const QString &base);

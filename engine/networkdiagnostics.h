#pragma once

#include <QString>

class QNetworkReply;
class QUrl;

// The addresses a host resolves to, for log lines. Looked up once per host and process
// (blocking), failures included.
QString resolvedHostAddressesForLog(const QString &host);
// The same for the host of url, unless the request goes through a proxy: the proxy looks
// the name up, and a network behind one often resolves no outside names at all.
QString addressesForLog(const QUrl &url);

// One log line describing a finished reply: status, reason, error and headers. Bytes
// already taken from the reply while it ran count as available: the line reads as if
// the body were still unread.
void logReplyDetails(const QString &kind, const QNetworkReply *reply, qint64 bytesTakenEarlier = 0);

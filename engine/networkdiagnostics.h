#pragma once

#include <QString>

class QNetworkReply;

// The addresses a host resolves to, for log lines. Looked up once per host and process
// (blocking), failures included.
QString resolvedHostAddressesForLog(const QString &host);

// One log line describing a finished reply: status, reason, error and headers. Bytes
// already taken from the reply while it ran count as available: the line reads as if
// the body were still unread.
void logReplyDetails(const QString &kind, const QNetworkReply *reply, qint64 bytesTakenEarlier = 0);

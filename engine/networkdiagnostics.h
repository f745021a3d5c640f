#pragma once

#include <QString>

class QNetworkReply;

// The addresses a host resolves to, for log lines. Looked up once per host and process
// (blocking), failures included.
QString resolvedHostAddressesForLog(const QString &host);

// One log line describing a finished reply: status, reason, error and headers.
void logReplyDetails(const QString &kind, const QNetworkReply *reply);

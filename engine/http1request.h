#pragma once

#include <QByteArray>
#include <QString>

class QNetworkProxy;
class QNetworkRequest;
class QUrl;

// What a GET over HTTP/1.1 sends, and where to.
namespace Http1Request {

int defaultPort(const QUrl &url);
// The proxy the system names for url (the application's proxy factory), or none.
QNetworkProxy proxyFor(const QUrl &url);
// Where a connection leads: scheme, host and port, and the proxy it goes through.
QString originOf(const QUrl &url, const QNetworkProxy &proxy);
// The request line and head of a GET for url with request's headers.
QByteArray getBytes(const QNetworkRequest &request, const QUrl &url);

} // namespace Http1Request

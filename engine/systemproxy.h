#pragma once

#include <QString>

class QUrl;

// Requests reach the repositories through the proxies the system names: the desktop's
// settings, and on Linux the https_proxy, http_proxy and no_proxy variables.
namespace SystemProxy {

void use();
// "host:port" of the proxy a request to url goes through, never its credentials; empty
// when the request goes direct.
QString proxyFor(const QUrl &url);

} // namespace SystemProxy

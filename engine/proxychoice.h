#pragma once

#include <QNetworkProxy>
#include <QString>

class QProcessEnvironment;
class QUrl;

// The proxy a request goes through by the environment variables, read the way curl reads
// them: https_proxy or HTTPS_PROXY (http_proxy for http), then all_proxy or ALL_PROXY, the
// lower-case name winning; a value without a scheme is an HTTP proxy; no_proxy or NO_PROXY
// lists the hosts that go direct.
struct ProxyChoice
{
    enum class Route {
        NotSet,  // the environment names no proxy at all
        Direct,  // none for this URL's scheme, or a no_proxy entry covers its host
        Proxy,   // through proxy
        Refused, // the variable names a proxy this program cannot use: the request must fail
    };

    Route route = Route::NotSet;
    QNetworkProxy proxy;
    // The variable the proxy came from, e.g. "https_proxy".
    QString variable;
    // The proxy as "scheme://host:port", never with its credentials; empty when the value is
    // no proxy address at all.
    QString address;
    // Route::Direct: the no_proxy entry that matched, as written; empty when no proxy is
    // set for the scheme.
    QString bypassEntry;
};

ProxyChoice chooseProxy(const QProcessEnvironment &environment, const QUrl &url);

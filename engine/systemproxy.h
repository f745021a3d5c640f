#pragma once

#include <QString>

class QUrl;

// Requests reach the repositories through the proxies the system names: on Linux the
// environment, read as curl reads it (see ProxyChoice), and without any proxy variable the
// desktop's settings, as on the other systems.
namespace SystemProxy {

// Every network manager of the process then asks this choice: a manager without a factory
// of its own asks the application's.
void use();

// How a request to a URL leaves this machine, its proxy named as logs and boxes show it:
// "host:port", never with credentials.
struct Route
{
    enum class Kind { Direct, Proxy, Refused };
    Kind kind = Kind::Direct;
    // Refused: the address as set ("https://host:port"), or the variable's name when it
    // holds no address.
    QString proxy;
};
Route routeFor(const QUrl &url);

// "host:port" of the proxy a request to url goes through; empty when it goes direct. A
// refused proxy counts: the request is meant for it and nothing goes out.
QString proxyFor(const QUrl &url);

// Logs the route of a request when it is not the previous request's.
void logRouteChange(const QUrl &url);

} // namespace SystemProxy

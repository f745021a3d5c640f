#pragma once

#include <QString>

class QNetworkReply;

// What the box says when a request failed at its proxy: the proxy by name and what went
// wrong there, since the player's connection itself may be fine. Texts are translated in
// the "Downloader" context.
namespace ProxyFailure {

// Empty when the reply did not fail at a proxy.
QString boxText(const QNetworkReply *reply);

} // namespace ProxyFailure

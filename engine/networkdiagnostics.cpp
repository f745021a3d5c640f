/*
 * Builds the log text for a network reply, with a readable marker wherever a value is missing.
 * logReplyDetails() gathers the reply's own data and asks addressesForLog() for the host's
 * addresses, which come from a process-wide cache or from a blocking lookup.
 */
#include "engine/networkdiagnostics.h"

#include "engine/systemproxy.h"

#include <QDebug>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkReply>
#include <QStringList>

QString resolvedHostAddressesForLog(const QString &host)
{
    if (host.isEmpty())
        return QStringLiteral("<no-host>");

    // Filled without a lock, so calls have to come from one thread.
    static QHash<QString, QString> cache;
    const auto cached = cache.constFind(host);
    if (cached != cache.constEnd())
        return cached.value();

    const QHostInfo info = QHostInfo::fromName(host);
    QString text;
    // Tested before the address list, since a failed lookup has no addresses either and would lose
    // its error text.
    if (info.error() != QHostInfo::NoError) {
        text = QStringLiteral("<dns-error:%1>").arg(info.errorString());
    } else if (info.addresses().isEmpty()) {
        text = QStringLiteral("<no-addresses>");
    } else {
        QStringList addresses;
        for (const QHostAddress &address : info.addresses())
            addresses.append(address.toString());
        text = addresses.join(QStringLiteral(", "));
    }
    cache.insert(host, text);
    return text;
}

QString addressesForLog(const QUrl &url)
{
    // Asked before the lookup, so a proxied request never waits for DNS here.
    if (!SystemProxy::proxyFor(url).isEmpty())
        return QStringLiteral("<via-proxy>");
    return resolvedHostAddressesForLog(url.host(QUrl::FullyDecoded));
}

namespace {

QString attributeOrNotAvailable(const QNetworkReply *reply, QNetworkRequest::Attribute attribute)
{
    // The attribute is invalid when the reply carries none, as when the connection failed before
    // any HTTP status arrived.
    const QVariant value = reply->attribute(attribute);
    return value.isValid() ? value.toString() : QStringLiteral("n/a");
}

QString headersForLog(const QNetworkReply *reply)
{
    QStringList headers;
    // Latin-1 maps every byte to one character, so header bytes outside ASCII cannot fail to
    // decode.
    for (const QNetworkReply::RawHeaderPair &header : reply->rawHeaderPairs()) {
        headers.append(QStringLiteral("%1=%2").arg(QString::fromLatin1(header.first),
                                                   QString::fromLatin1(header.second)));
    }
    return headers.isEmpty() ? QStringLiteral("<none>") : headers.join(QStringLiteral("; "));
}

} // namespace

void logReplyDetails(const QString &kind, const QNetworkReply *reply, qint64 bytesTakenEarlier)
{
    if (!reply) {
        qWarning().noquote() << QStringLiteral("[Network] %1 reply is null").arg(kind);
        return;
    }
    const QString host = reply->url().host(QUrl::FullyDecoded);
    // One arg() call fills all ten places in a single pass. Chained calls would search the
    // inserted text too, and take the "%2" of a "%2F" in the URL for a placeholder. The error is
    // logged as its enum number, beside the readable errorString.
    qDebug().noquote() << QStringLiteral(
                                  "[Network] %1 response url=%2 host=%3 ips=%4 http=%5 reason=%6 "
                                  "error=%7 errorString=%8 bytesAvailable=%9 headers=%10")
                                  .arg(kind, reply->url().toString(), host,
                                       addressesForLog(reply->url()),
                                       attributeOrNotAvailable(
                                               reply, QNetworkRequest::HttpStatusCodeAttribute),
                                       attributeOrNotAvailable(
                                               reply, QNetworkRequest::HttpReasonPhraseAttribute),
                                       QString::number(int(reply->error())), reply->errorString(),
                                       QString::number(bytesTakenEarlier + reply->bytesAvailable()),
                                       headersForLog(reply));
}

/*
 * Sends requests through the current QNetworkAccessManager or through DirectAccess, and reports
 * the replies of both on one signal. Replacing the manager leaves the old one connected, so its
 * running replies still report.
 */
#include "engine/networkaccess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

NetworkAccess::NetworkAccess(QObject *parent)
    : QObject(parent)
{
    connect(&direct, &DirectAccess::finished, this, &NetworkAccess::finished);
    renew();
}

QNetworkReply *NetworkAccess::fetch(const QNetworkRequest &request)
{
    return DirectAccess::takes(request.url()) ? direct.get(request) : get(request);
}

QNetworkReply *NetworkAccess::get(const QNetworkRequest &request)
{
    return manager->get(request);
}

void NetworkAccess::renew()
{
    if (QNetworkAccessManager *old = manager) {
        // Its replies are its children: it goes when the last of them has been deleted.
        const QList<QNetworkReply *> replies = old->findChildren<QNetworkReply *>();
        if (replies.isEmpty()) {
            old->deleteLater();
        } else {
            auto remaining = std::make_shared<qsizetype>(replies.size());
            for (QNetworkReply *reply : replies) {
                // The handlers share one counter: of three replies, the third destroyed brings it
                // to 0. With old as the context, the connection ends with the manager, so no
                // handler runs on a deleted one.
                connect(reply, &QObject::destroyed, old, [old, remaining] {
                    if (--*remaining == 0)
                        old->deleteLater();
                });
            }
        }
    }
    manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &NetworkAccess::finished);
}

#include "engine/networkaccess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

NetworkAccess::NetworkAccess(QObject *parent)
    : QObject(parent)
{
    renew();
}

NetworkAccess::~NetworkAccess() = default;

QNetworkReply *NetworkAccess::get(const QNetworkRequest &request)
{
    return manager->get(request);
}

void NetworkAccess::renew()
{
    if (manager) {
        // Its replies are its children: it goes when the last of them has been deleted.
        QNetworkAccessManager *old = manager.release();
        old->setParent(this);
        const QList<QNetworkReply *> replies = old->findChildren<QNetworkReply *>();
        if (replies.isEmpty()) {
            old->deleteLater();
        } else {
            auto remaining = std::make_shared<qsizetype>(replies.size());
            for (QNetworkReply *reply : replies) {
                connect(reply, &QObject::destroyed, old, [old, remaining] {
                    if (--*remaining == 0)
                        old->deleteLater();
                });
            }
        }
    }
    manager = std::make_unique<QNetworkAccessManager>();
    connect(manager.get(), &QNetworkAccessManager::finished, this, &NetworkAccess::finished);
}

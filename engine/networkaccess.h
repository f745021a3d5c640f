#pragma once

#include "engine/directaccess.h"

#include <QObject>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The engine's way to the network: one QNetworkAccessManager at a time. A reply that
// floods its connection can keep the manager's network thread busy long after it was
// aborted, and every later request of that manager waits behind it; renew() sends the
// requests that follow through a new manager with a thread of its own. Requests that go
// direct are read on the calling thread instead, so an aborted one holds nothing up.
class NetworkAccess : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NetworkAccess)

public:
    explicit NetworkAccess(QObject *parent = nullptr);

    // Through Qt's manager, always.
    QNetworkReply *get(const QNetworkRequest &request);
    // Read on this thread when nothing stands between it and its host (DirectAccess: its
    // head bounded, no hand-over to a network thread); through a proxy, as get().
    QNetworkReply *fetch(const QNetworkRequest &request);
    // Later requests go through a new manager. The old one is deleted once the replies
    // it made are gone.
    void renew();

signals:
    // Every reply of every manager, as QNetworkAccessManager::finished.
    void finished(QNetworkReply *reply);

private:
    QNetworkAccessManager *manager = nullptr; // a child, as are the old ones still in use
    DirectAccess direct;
};

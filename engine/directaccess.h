#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QNetworkReply;
class QNetworkRequest;
class QSslSocket;
class QUrl;

// GET requests over HTTP/1.1 read and answered on the calling thread, on connections kept
// open from one request to the next: no hand-over to a network thread and back for each
// request and each piece of its body, as QNetworkAccessManager does. Its replies behave as
// that manager's do (attributes, headers, errors, redirects, signals in the same order).
class DirectAccess : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DirectAccess)

public:
    explicit DirectAccess(QObject *parent = nullptr);
    ~DirectAccess() override;

    // Whether a request can go this way: a GET over http:// or https:// that reaches its
    // host with no proxy in between.
    static bool takes(const QUrl &url);
    // The reply is a child of this object, as a manager's replies are of the manager.
    QNetworkReply *get(const QNetworkRequest &request);

    // The connection a finished reply left open to origin, or nullptr; it becomes the
    // caller's.
    QSslSocket *takeConnection(const QString &origin);
    // Keeps an idle connection for the next request to origin, until it closes.
    void keepConnection(const QString &origin, QSslSocket *socket);
    int keptConnections() const { return int(idle.size()); }

signals:
    // Every reply, once finished, as QNetworkAccessManager::finished.
    void finished(QNetworkReply *reply);

private:
    void forget(QSslSocket *socket);

    QHash<QString, QSslSocket *> idle; // by origin
};

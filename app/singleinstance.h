#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

// Only one starter works on a files directory at a time. The first start holds a lock file
// there and listens for later ones; a later start finds the lock held, asks the running
// starter to bring its window to the front and ends without touching anything else.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    explicit SingleInstance(const QString &filesDir, QObject *parent = nullptr);
    ~SingleInstance() override;

    // False only when another starter works on the files directory. A lock left by a
    // starter that died is taken over.
    bool tryAcquire();
    // Asks the starter holding the lock to show its window; false when it cannot be reached.
    bool askRunningToShow(int timeoutMs = 2000);

    static QString lockFileName() { return QStringLiteral("starter.lock"); }

signals:
    void showRequested();

private:
    void onConnection();

    QString lockPath;
    QLockFile lock;
    QLocalServer server;
    QString serverName;
};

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

    // False only when another starter works on the files directory: one answers on the
    // local socket, or a live process holds the lock. Any other lock file (left by a starter
    // that died, empty, unreadable, naming a process that is not a starter) is taken over.
    bool tryAcquire();
    // Whether tryAcquire() took over a lock file that no running starter held.
    bool tookOverLock() const { return takenOver; }
    // Asks the starter holding the lock to show its window; false when it cannot be reached.
    bool askRunningToShow(int timeoutMs = 2000);

    static QString lockFileName() { return QStringLiteral("starter.lock"); }
    QString lockFilePath() const { return lockPath; }

signals:
    void showRequested();

private:
    void onConnection();
    bool askRunningToShow(int timeoutMs, bool show);

    QString lockPath;
    QLockFile lock;
    QLocalServer server;
    QString serverName;
    bool takenOver = false;
};

#pragma once

#include "repo/repositorybuilder.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class RepositoryTree;

// Checks one manifest and the files it lists the way the starter reads them.
class ManifestCheck
{
public:
    ManifestCheck(const RepositoryTree &tree, const QString &name, const QString &os,
                  const QString &arch, const ProgressReport &progress);

    void run();

    QString manifestFile;           // "filesets/<name>"
    QStringList problems;           // "where: what is wrong"
    QStringList warnings;           // what some players would trip over
    QString summary;                // empty when the manifest could not be read
    QHash<QString, QString> listed; // every listed path the starter downloads -> its MD5

private:
    bool readManifest(QJsonObject *manifest);
    void checkFiles(const QJsonObject &manifest);
    QString checkServedEntry(const QJsonValue &value, const QString &where);
    void longPath(const QString &storedPath);
    void checkHash(const QString &hash, const QString &where);
    void checkRuntime(const QJsonObject &manifest);
    void checkRuntimeFolder(const QString &jvmDir);
    void problem(const QString &where, const QString &what);
    void step(int done, int total);

    const RepositoryTree &tree;
    QString os;   // "linux", "windows" or "macos"
    QString arch; // a CPU architecture word as the starter reads it, "x86_64" or "arm64"
    ProgressReport progress;
    QElapsedTimer clock;
    QHash<QString, QString> firstSpelling; // file key on the players' disks -> listed path
    qint64 listedBytes = 0;
    int runtimeFiles = 0;
};

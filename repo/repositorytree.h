#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// Content about to be written to a repository tree, so a build can be checked before it
// writes anything.
struct PendingFile
{
    QString localFile; // where the content lies now
    qint64 size = 0;
    QString md5;
};

struct PendingTree
{
    QHash<QString, PendingFile> files;    // repository path -> content
    QHash<QString, QByteArray> manifests; // "filesets/<name>" -> bytes
};

// A repository tree as it is on disk, or as it will be once the pending content is written.
class RepositoryTree
{
public:
    RepositoryTree(const QString &dir, const PendingTree &pending);

    QString dir() const { return root; }
    bool isFile(const QString &path) const;
    qint64 size(const QString &path) const;
    QString md5(const QString &path) const;
    // Where the content of path can be read.
    QString localFile(const QString &path) const;
    // Empty when a web server running as another user can read the file; otherwise why not.
    QString accessProblem(const QString &path) const;
    // Empty when others can enter every folder above the tree; otherwise the first that
    // they cannot, and what that means.
    QString enclosingFolderProblem() const;
    QStringList manifestNames() const; // the names in filesets/, sorted
    // Every file (and link) on disk outside filesets/, sorted; pending content is not on disk.
    QStringList filesOnDisk() const;
    QByteArray manifest(const QString &name, QString *error) const;

private:
    QString root; // ends in "/"
    PendingTree pending;
};

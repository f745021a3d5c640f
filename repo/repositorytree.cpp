/*
 * Presents one view of a repository tree in which pending content hides what is on disk at the
 * same path. Lookups of a file's size, digest, location or manifest text ask the pending maps
 * first and fall back to the disk, so a check can run before anything is written. The permission
 * checks look at real modes, and so concern only what already exists. Paths are relative to the
 * root, with "/" between segments.
 */
#include "repo/repositorytree.h"

#include "repo/filemodes.h"
#include "repo/plannedfile.h"
#include "repo/sourcetree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

// The root ends in "/", so the other methods can append a relative path directly.
RepositoryTree::RepositoryTree(const QString &dir, const PendingTree &pending)
    : root(QDir(dir).absolutePath() + QLatin1Char('/'))
    , pending(pending)
{
}

bool RepositoryTree::isFile(const QString &path) const
{
    return pending.files.contains(path) || QFileInfo(root + path).isFile();
}

qint64 RepositoryTree::size(const QString &path) const
{
    const auto it = pending.files.constFind(path);
    return it != pending.files.cend() ? it->size : QFileInfo(root + path).size();
}

QString RepositoryTree::md5(const QString &path) const
{
    // A pending file brings its digest along; only files taken from disk are read and hashed.
    const auto it = pending.files.constFind(path);
    if (it != pending.files.cend())
        return it->md5;
    return md5HexOfFile(root + path);
}

QString RepositoryTree::localFile(const QString &path) const
{
    // Pending content may still lie outside the tree, so open the returned path rather than
    // building one from the root.
    const auto it = pending.files.constFind(path);
    return it != pending.files.cend() ? it->localFile : root + path;
}

QString RepositoryTree::accessProblem(const QString &path) const
{
    // Written content gets modes readable by all.
    if (pending.files.contains(path) || pending.manifests.contains(path))
        return QString();
    const QFileInfo file(root + path);
    if (!file.permissions().testFlag(QFileDevice::ReadOther))
        return QStringLiteral("is not readable by others (mode %1); the web server would answer "
                              "403 and players could not download it")
                .arg(QString::number(unixModeOf(file.permissions()), 8)
                             .rightJustified(4, QLatin1Char('0')));
    // Climbs from the file's folder to the top: for game/maps/a.dat it tests game/maps, then game,
    // and stops at the empty string. The root and the folders above it are left to
    // enclosingFolderProblem().
    QString folder = path.section(QLatin1Char('/'), 0, -2);
    for (; !folder.isEmpty(); folder = folder.section(QLatin1Char('/'), 0, -2)) {
        if (!QFileInfo(root + folder).permissions().testFlag(QFileDevice::ExeOther))
            return QStringLiteral("lies in \"%1\", which others cannot enter; the web server "
                                  "would answer 403 and players could not download it")
                    .arg(folder);
    }
    return QString();
}

QString RepositoryTree::enclosingFolderProblem() const
{
#ifdef Q_OS_WIN
    return QString(); // Windows keeps no Unix modes
#endif
    // A tree still to be made is judged by the folders it will be made in.
    QString folder = QDir::cleanPath(root);
    // The second condition ends the climb at the top, where a folder is its own parent.
    while (!QFileInfo::exists(folder) && folder != QFileInfo(folder).path())
        folder = QFileInfo(folder).path();
    QStringList closed;
    // The canonical path has its symbolic links resolved, so the folders tested are the real
    // parents.
    for (QFileInfo info(QFileInfo(folder).canonicalFilePath()); !info.filePath().isEmpty();
         info.setFile(info.path())) {
        // Prepending while climbing leaves the outermost closed folder first, and that is the one
        // the message names.
        if (!info.permissions().testFlag(QFileDevice::ExeOther))
            closed.prepend(info.filePath());
        // The parent of the root is the root again, so without this the loop would not end.
        if (info.isRoot())
            break;
    }
    if (closed.isEmpty())
        return QString();
    return QStringLiteral("lies in \"%1\" (mode %2), which others cannot enter; a web server "
                          "running as its own user would answer 403 for every file (chmod o+x "
                          "\"%1\", or serve the tree from a folder others can enter)")
            .arg(closed.first(),
                 QString::number(unixModeOf(QFileInfo(closed.first()).permissions()), 8)
                         .rightJustified(4, QLatin1Char('0')));
}

QStringList RepositoryTree::filesOnDisk() const
{
    // A tree still to be made has no files on disk, which is not an error.
    if (!QFileInfo(root).isDir())
        return {};
    const SourceTree disk = readSourceTree(root);
    QStringList files;
    // Links and special files count too, so that they can show up as unlisted. Pending files are
    // not added, and filesets/ is left out because its files are not listed content.
    for (const QStringList *list : {&disk.files, &disk.links, &disk.special}) {
        for (const QString &path : *list) {
            if (!path.startsWith(QLatin1String("filesets/")))
                files << path;
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

QStringList RepositoryTree::manifestNames() const
{
    QStringList names = QDir(root + QStringLiteral("filesets")).entryList(QDir::Files, QDir::Name);
    for (auto it = pending.manifests.cbegin(); it != pending.manifests.cend(); ++it) {
        // Pending manifests are keyed by path, as filesets/3_linux_64.txt, while the directory
        // listing gives bare names. One that replaces a file on disk must appear only once.
        const QString name = it.key().section(QLatin1Char('/'), -1);
        if (!names.contains(name))
            names << name;
    }
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray RepositoryTree::manifest(const QString &name, QString *error) const
{
    const QString path = QStringLiteral("filesets/") + name;
    const auto it = pending.manifests.constFind(path);
    if (it != pending.manifests.cend())
        return *it;
    QFile file(root + path);
    // The error is set only here, so a caller can tell an unreadable manifest from an empty one;
    // the pointer must not be null.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return QByteArray();
    }
    return file.readAll();
}

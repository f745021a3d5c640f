#include "repo/repositorytree.h"

#include "repo/filemodes.h"
#include "repo/plannedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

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
    const auto it = pending.files.constFind(path);
    if (it != pending.files.cend())
        return it->md5;
    return md5HexOfFile(root + path);
}

QString RepositoryTree::localFile(const QString &path) const
{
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
    QString folder = path.section(QLatin1Char('/'), 0, -2);
    for (; !folder.isEmpty(); folder = folder.section(QLatin1Char('/'), 0, -2)) {
        if (!QFileInfo(root + folder).permissions().testFlag(QFileDevice::ExeOther))
            return QStringLiteral("lies in \"%1\", which others cannot enter; the web server "
                                  "would answer 403 and players could not download it")
                    .arg(folder);
    }
    return QString();
}

QStringList RepositoryTree::manifestNames() const
{
    QStringList names = QDir(root + QStringLiteral("filesets")).entryList(QDir::Files, QDir::Name);
    for (auto it = pending.manifests.cbegin(); it != pending.manifests.cend(); ++it) {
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
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return QByteArray();
    }
    return file.readAll();
}

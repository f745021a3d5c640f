#include "app/pathsafety.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <deque>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace PathSafety {
namespace {

bool within(const QString &path, const QString &root)
{
    return path == root
           || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// A link found where a folder was to be removed. A directory link on Windows is removed
// as a folder, without touching what it leads to.
bool removeLinkItself(const QString &path)
{
    if (QFile::remove(path))
        return true;
    return QDir().rmdir(path);
}

bool removeBelow(const QString &dir)
{
    bool ok = true;
    QDirIterator entries(dir,
                         QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (isLink(path)) {
            ok = removeLinkItself(path) && ok;
        } else if (QFileInfo(path).isDir()) {
            ok = removeBelow(path) && QDir().rmdir(path) && ok;
        } else {
            QFile file(path);
            // A read-only file would stay behind on Windows.
            file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
            ok = file.remove() && ok;
        }
    }
    return ok;
}

} // namespace

namespace {

namespace fs = std::filesystem;

fs::path toFsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString fromFsPath(const fs::path &path)
{
#ifdef Q_OS_WIN
    return QDir::cleanPath(QString::fromStdWString(path.generic_wstring()));
#else
    return QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(path.generic_string())));
#endif
}

// Walks the names of relative from start, which is resolved already, following every link
// on the way; empty when a link cannot be read or links go round.
QString resolvedFrom(const fs::path &start, const fs::path &relative)
{
    // Names stay in the system's own form on the way: std::filesystem throws when asked to
    // convert a name that is no valid text, as a link the player made may hold.
    try {
        fs::path result = start;
        std::deque<fs::path> pending(relative.begin(), relative.end());
        int linksFollowed = 0;
        while (!pending.empty()) {
            const fs::path part = pending.front();
            pending.pop_front();
            if (part.empty() || part == fs::path("."))
                continue;
            if (part == fs::path("..")) {
                result = result.parent_path();
                continue;
            }
            const fs::path next = result / part;
            std::error_code failure;
            if (!fs::is_symlink(fs::symlink_status(next, failure))) {
#ifdef Q_OS_WIN
                // A junction or another reparse point: where the system says it leads.
                const QString nextText = QString::fromStdWString(next.generic_wstring());
                if (isLink(nextText)) {
                    if (++linksFollowed > 40)
                        return QString();
                    const QString canonical = QFileInfo(nextText).canonicalFilePath();
                    if (canonical.isEmpty())
                        return QString();
                    const fs::path target(canonical.toStdWString());
                    const fs::path targetParts = target.relative_path();
                    pending.insert(pending.begin(), targetParts.begin(), targetParts.end());
                    result = target.root_path();
                    continue;
                }
#endif
                result = next;
                continue;
            }
            const fs::path target = fs::read_symlink(next, failure);
            if (failure || ++linksFollowed > 40)
                return QString();
            const fs::path targetParts = target.relative_path();
            pending.insert(pending.begin(), targetParts.begin(), targetParts.end());
            if (target.is_absolute())
                result = target.root_path();
        }
        return fromFsPath(result);
    } catch (const std::exception &) {
        return QString();
    }
}

} // namespace

QString resolvedOnDisk(const QString &path)
{
    try {
        const fs::path start = toFsPath(QDir::cleanPath(QDir(path).absolutePath()));
        return resolvedFrom(start.root_path(), start.relative_path());
    } catch (const std::exception &) {
        return QString();
    }
}

bool liesWithinOnDisk(const QString &path, const QString &root)
{
    const QString resolvedRoot = resolvedOnDisk(root);
    if (resolvedRoot.isEmpty())
        return false;
    // Below the root, the walk goes on from where the root resolved to, as it would have
    // from the system's root, without walking the root's own folders a second time.
    const QString absoluteRoot = QDir::cleanPath(QDir(root).absolutePath());
    const QString absolutePath = QDir::cleanPath(QDir(path).absolutePath());
    QString resolved;
    if (absolutePath == absoluteRoot) {
        resolved = resolvedRoot;
    } else if (within(absolutePath, absoluteRoot)) {
        try {
            const qsizetype below
                    = absoluteRoot.size() + (absoluteRoot.endsWith(QLatin1Char('/')) ? 0 : 1);
            resolved = resolvedFrom(toFsPath(resolvedRoot), toFsPath(absolutePath.mid(below)));
        } catch (const std::exception &) {
            return false;
        }
    } else {
        resolved = resolvedOnDisk(path);
    }
    return !resolved.isEmpty() && within(resolved, resolvedRoot);
}

QString writablePath(const QString &filesDir, const QString &relativePath)
{
    const QString root = QDir::cleanPath(filesDir);
    const QString path = QDir::cleanPath(root + QLatin1Char('/') + relativePath);
    if (!path.startsWith(root + QLatin1Char('/')))
        return QString();
    if (!liesWithinOnDisk(QFileInfo(path).path(), root))
        return QString();
    return path;
}

bool isLink(const QString &path)
{
#ifdef Q_OS_WIN
    // Symbolic links and junctions are reparse points; a ".lnk" shortcut is a plain file.
    const DWORD attributes
            = GetFileAttributesW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return QFileInfo(path).isSymLink();
#endif
}

bool removeTree(const QString &path, const QString &filesDir)
{
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(QDir::cleanPath(filesDir) + QLatin1Char('/'))
        || !liesWithinOnDisk(QFileInfo(clean).path(), filesDir)) {
        qWarning().noquote()
                << QStringLiteral("[Files] Not removing %1: it lies outside the files directory %2")
                           .arg(clean, filesDir);
        return false;
    }
    if (isLink(clean)) {
        qWarning().noquote() << QStringLiteral("[Files] Removing the link %1 itself; what it "
                                               "leads to stays untouched: %2")
                                        .arg(clean, QFileInfo(clean).symLinkTarget());
        return removeLinkItself(clean);
    }
    const QFileInfo info(clean);
    if (!info.exists())
        return true;
    if (!info.isDir())
        return QFile::remove(clean);
    return removeBelow(clean) && QDir().rmdir(clean);
}

} // namespace PathSafety

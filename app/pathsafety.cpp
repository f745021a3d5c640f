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

QString resolvedOnDisk(const QString &path)
{
    namespace fs = std::filesystem;
    // Names stay in the system's own form on the way: std::filesystem throws when asked to
    // convert a name that is no valid text, as a link the player made may hold.
    try {
        const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
#ifdef Q_OS_WIN
        const fs::path start(absolute.toStdWString());
#else
        const fs::path start(QFile::encodeName(absolute).toStdString());
#endif
        fs::path result = start.root_path();
        const fs::path relative = start.relative_path();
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
#ifdef Q_OS_WIN
        return QDir::cleanPath(QString::fromStdWString(result.generic_wstring()));
#else
        return QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(result.generic_string())));
#endif
    } catch (const std::exception &) {
        return QString();
    }
}

bool liesWithinOnDisk(const QString &path, const QString &root)
{
    const QString resolvedRoot = resolvedOnDisk(root);
    const QString resolved = resolvedOnDisk(path);
    return !resolvedRoot.isEmpty() && !resolved.isEmpty() && within(resolved, resolvedRoot);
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

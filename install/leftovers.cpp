/*
 * Clears away what interrupted downloads and replacements left in the files directory. Three
 * separate sweeps cover temporary files, a runtime archive and partial downloads; each tests names
 * or locations before it deletes, and logs what it removes. The first two append to filesDir
 * directly, so it must end with a slash. They share no state and can run in any order.
 */
#include "install/leftovers.h"

#include "app/pathsafety.h"
#include "install/incomingfile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace Leftovers {

// The anchors make the whole name count: ".download-a1B2c3" and "game.jar.part-a1B2c3" match,
// while "game.jar.part-a1B2c" is one character short and ".part-a1B2c3" has no target name before
// the dot.
bool isTemporaryName(const QString &name)
{
    // QTemporaryFile fills "XXXXXX" of ".download-XXXXXX" (IncomingFile) and
    // "<target>.part-XXXXXX" (ReplacingFile, DurableFile) with letters and digits.
    static const QRegularExpression pattern(
            QStringLiteral("\\A(?:\\.download-|.+\\.part-)[A-Za-z0-9]{6}\\z"));
    return pattern.match(name).hasMatch();
}

int removeTemporaryFiles(const QString &filesDir)
{
    int removed = 0;
    for (const QString &folder :
         {filesDir, filesDir + QStringLiteral("updates"), filesDir + QStringLiteral(".digests")}) {
        const QFileInfo folderInfo(folder);
        // A linked "updates" leads outside the files directory.
        if (folderInfo.isSymLink() || folderInfo.isJunction() || !folderInfo.isDir())
            continue;
        // Hidden is needed because names such as ".download-a1B2c3" start with a dot. Subfolders
        // are not entered.
        const QFileInfoList entries
                = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo &entry : entries) {
            if (entry.isSymLink() || entry.isJunction() || !isTemporaryName(entry.fileName()))
                continue;
            QFile file(entry.filePath());
            // A file that cannot be removed is logged and left out of the count, and the sweep
            // goes on.
            if (file.remove()) {
                ++removed;
                qDebug().noquote() << QStringLiteral("[App] Removed a leftover temporary file %1")
                                              .arg(entry.filePath());
            } else {
                qWarning().noquote()
                        << QStringLiteral("[App] Could not remove the leftover temporary file "
                                          "%1: %2")
                                   .arg(entry.filePath(), file.errorString());
            }
        }
    }
    return removed;
}

void removeCheckedRuntimeArchive(const QString &filesDir, const QString &relativePath)
{
    // cleanPath() resolves ".." in the text alone; links in the folders are dealt with by the
    // canonical paths below.
    const QString path = QDir::cleanPath(filesDir + relativePath);
    const QFileInfo info(path);
    if (relativePath.isEmpty() || info.isSymLink() || info.isJunction() || !info.isFile())
        return;
    const QString root = QFileInfo(filesDir).canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    // The added slash keeps a sibling out: with root "/data/files", the folder "/data/files2"
    // starts with the same text but is not inside. canonicalFilePath() is empty for a place that
    // does not exist, and then nothing is removed.
    if (root.isEmpty() || (folder != root && !folder.startsWith(root + QLatin1Char('/'))))
        return;
    QFile file(path);
    if (file.remove())
        qDebug().noquote() << QStringLiteral(
                                      "[JVM] Removed the runtime archive left after its check: %1")
                                      .arg(path);
    else
        qWarning().noquote() << QStringLiteral(
                                        "[JVM] Could not remove the runtime archive left after its "
                                        "check %1: %2")
                                        .arg(path, file.errorString());
}

void removeUnwantedPartials(const QString &filesDir, const QSet<QByteArray> &wanted)
{
    const QString prefix = QStringLiteral(".partial-");
    // Dirs is included, so a folder that bears a partial's name is found as well and does not stay
    // in the way.
    const QStringList names = QDir(filesDir).entryList(
            {prefix + QLatin1Char('*')},
            QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QByteArray md5 = name.mid(prefix.size()).toLatin1();
        // The name must come back unchanged from partialNameFor(), which gives an empty string for
        // anything but an MD5. So ".partial-notes" is left alone.
        if (IncomingFile::partialNameFor(md5) != name || wanted.contains(md5))
            continue;
        const QString path = QDir(filesDir).filePath(name);
        qDebug().noquote() << QStringLiteral("[Download] Removing partial download no listed "
                                             "file wants path=%1")
                                      .arg(path);
        PathSafety::removeTree(path, filesDir);
    }
}

} // namespace Leftovers

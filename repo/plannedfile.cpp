/*
 * Plans and writes single files of the output tree. fromFile() and fromBytes() hash the content
 * and settle at once how it differs from what lies at output + path; writeInto() later acts on
 * that stored answer without looking again. The folders must exist by then, which makeFolders()
 * sees to. Content is written through QSaveFile, so a failed write leaves the earlier file as it
 * was. Here output is joined to path as it stands, so it must end in a slash.
 */
#include "repo/plannedfile.h"

#include "install/digest.h"
#include "repo/filemodes.h"
#include "repo/treedigests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

QString md5HexOfFile(const QString &path)
{
    return TreeDigests::of(path).md5;
}

namespace {

// Goes from cheap to costly: the file is hashed only when its size already matches. One that
// cannot be read has an empty MD5 and so counts as Changed. Mode is the answer only for equal
// content, since rewriting a Changed file sets its mode as well.
PlannedFile::Change changeAgainst(const QString &existing, const PlannedFile &file)
{
    const QFileInfo info(existing);
    if (!info.isFile())
        return PlannedFile::New;
    if (info.size() != file.size || md5HexOfFile(existing) != file.md5)
        return PlannedFile::Changed;
#ifdef Q_OS_WIN
    // Windows keeps no Unix modes: there is none to put right, and none would ever match.
    return PlannedFile::Unchanged;
#else
    // Only the mode: changing it keeps the modification time, and with it the ETag.
    return info.permissions() != servedFileMode ? PlannedFile::Mode : PlannedFile::Unchanged;
#endif
}

bool makeServedFolders(const QString &output, const QString &path, QSet<QString> *done)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    // Drops the trailing slash, so that the joins below do not double it.
    QString folder = QDir::cleanPath(output);
    // Step -1 stands for the output folder itself, and the last segment, the file's name, is left
    // out. For "mods/a/b.jar" the folders are the output, "mods" and "mods/a", parents first.
    for (int i = -1; i < segments.size() - 1; ++i) {
        if (i >= 0)
            folder += QLatin1Char('/') + segments[i];
        // The set is carried from file to file, so a folder shared by many is handled once.
        if (done->contains(folder))
            continue;
        if (!QDir().mkpath(folder))
            return false;
        // Added to what the folder allows already: a group's write access stays.
        QFile::setPermissions(folder, QFile::permissions(folder) | servedFolderMode);
        done->insert(folder);
    }
    return true;
}

// Copies in chunks, hashing on the way; the target appears only when complete and true
// to the content planned.
bool copyFile(const PlannedFile &file, const QString &to, QString *error)
{
    QFile input(file.from);
    if (!input.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read: %2").arg(file.from, input.errorString());
        return false;
    }
    // Writes to a temporary file. Each return before commit() drops it and leaves the target
    // untouched.
    QSaveFile output(to);
    if (!output.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1: cannot write: %2").arg(to, output.errorString());
        return false;
    }
    Digest hash(Digest::Algorithm::Md5);
    QByteArray buffer;
    while (!(buffer = input.read(1 << 20)).isEmpty()) {
        hash.addData(buffer);
        if (output.write(buffer) != buffer.size()) {
            *error = QStringLiteral("%1: cannot write: %2").arg(to, output.errorString());
            return false;
        }
    }
    // read() gives an empty array both at the end and on an error; only this test tells a complete
    // copy from one cut short.
    if (input.error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1: cannot read: %2").arg(file.from, input.errorString());
        return false;
    }
    // The manifest is made from the planned MD5, so other content must not reach the target. This
    // has to come before commit().
    if (QString::fromLatin1(hash.result().toHex()) != file.md5) {
        *error = QStringLiteral("%1: changed while the build read it; build again").arg(file.from);
        return false;
    }
    // The mode is set on the temporary file, so the target has it from the moment it appears.
    if (!output.setPermissions(servedFileMode) || !output.commit()) {
        *error = QStringLiteral("%1: cannot write: %2").arg(to, output.errorString());
        return false;
    }
    // Verified while copied: the next build need not read it back.
    TreeDigests::recordCopy(file.from, to);
    return true;
}

// Needs no hash check, unlike copyFile(): the bytes in memory are the ones that were hashed.
bool writeContent(const QByteArray &content, const QString &to, QString *error)
{
    QSaveFile file(to);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size()
        && file.setPermissions(servedFileMode) && file.commit())
        return true;
    *error = QStringLiteral("%1: cannot write: %2").arg(to, file.errorString());
    return false;
}

} // namespace

bool PlannedFile::fromFile(const QString &from, const QString &path, const QString &output,
                           PlannedFile *file, QString *error)
{
    file->path = path;
    file->from = from;
    file->md5 = md5HexOfFile(from);
    // A file without content still has an MD5, so an empty string can only mean a failed read.
    if (file->md5.isEmpty()) {
        *error = QStringLiteral("%1: cannot read").arg(from);
        return false;
    }
    file->size = QFileInfo(from).size();
    // Comes last because the comparison reads the size and MD5 set above.
    file->change = changeAgainst(output + path, *file);
    return true;
}

PlannedFile PlannedFile::fromBytes(const QByteArray &content, const QString &path,
                                   const QString &output)
{
    // Leaves from empty, which is how writeInto() knows to write content, even when content itself
    // is empty.
    PlannedFile file;
    file.path = path;
    file.content = content;
    file.size = content.size();
    file.md5 = QString::fromLatin1(Digest::hash(content, Digest::Algorithm::Md5).toHex());
    file.change = changeAgainst(output + path, file);
    return file;
}

bool PlannedFile::makeFolders(const QString &output, QSet<QString> *folders, QString *error) const
{
    if (makeServedFolders(output, path, folders))
        return true;
    *error = QStringLiteral("%1: cannot create its folder").arg(output + path);
    return false;
}

bool PlannedFile::writeInto(const QString &output, QString *error) const
{
    const QString to = output + path;
    switch (change) {
    // Touches nothing, so the served file keeps its modification time.
    case Unchanged:
        return true;
    case Mode:
        if (QFile::setPermissions(to, servedFileMode))
            return true;
        *error = QStringLiteral("%1: cannot change its mode").arg(to);
        return false;
    case New:
    case Changed:
        break;
    }
    return from.isEmpty() ? writeContent(content, to, error) : copyFile(*this, to, error);
}

QString PlannedFile::changeLine() const
{
    switch (change) {
    case New:
        return QStringLiteral("new ") + path;
    case Changed:
        return QStringLiteral("changed ") + path;
    case Mode:
        return QStringLiteral("mode ") + path;
    case Unchanged:
        break;
    }
    return QString();
}

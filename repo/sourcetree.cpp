/*
 * Sorts everything below a folder into regular files, links, special files and names that are not
 * UTF-8. One recursive walk by Qt finds the first three; each folder met on the way is also read
 * natively for the names that walk leaves out.
 */
#include "repo/sourcetree.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <dirent.h>
#endif

namespace {

// Qt's listing leaves out names that are not UTF-8, so the folder is read natively for them.
QStringList undecodableNames(const QString &folder)
{
    QStringList names;
#ifdef Q_OS_UNIX
    // A folder that cannot be opened adds no names and raises no error.
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Stateless makes a sequence cut off at the end of a name count as an error. The error can
        // be asked for only after the result is turned into a QString, which is when the decoding
        // runs.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8(name);
        if (utf8.hasError())
            names << decoded;
    }
    ::closedir(dir);
#else
    Q_UNUSED(folder);
#endif
    return names;
}

} // namespace

SourceTree readSourceTree(const QString &dir)
{
    SourceTree tree;
    const QDir root(QDir(dir).absolutePath());
    // The walk below does not return the root itself, so its own names are read here.
    for (const QString &name : undecodableNames(root.path()))
        tree.undecodable << name;
    QDirIterator it(root.path(),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = root.relativeFilePath(info.filePath());
        // Links must be tested first, since isDir() and isFile() answer for the link's target.
        if (info.isSymLink()) {
            tree.links << name;
        } else if (info.isDir()) {
            for (const QString &inner : undecodableNames(info.filePath()))
                tree.undecodable << name + QLatin1Char('/') + inner;
        } else if (info.isFile()) {
            tree.files << name;
        } else {
            tree.special << name;
        }
    }
    for (QStringList *list : {&tree.files, &tree.links, &tree.undecodable, &tree.special})
        std::sort(list->begin(), list->end());
    return tree;
}

/*
 * Checks one manifest against the files of a repository tree and collects what it finds as text.
 * run() parses the manifest first and gives up if it gets no JSON object; otherwise it checks the
 * version, the listed files and the runtime, in that order. The order matters: checkFiles() fills
 * listed and firstSpelling, and checkRuntime() uses both, to find listed files inside jvm_dir and
 * a runtime zip that is listed twice. A finding is added to problems or warnings and the run goes
 * on, so one pass reports many faults.
 */
#include "repo/manifestcheck.h"

#include "engine/repositorylayout.h"
#include "engine/urlpaths.h"
#include "install/manifestentries.h"
#include "install/ziparchive.h"
#include "repo/repositoryrules.h"
#include "repo/repositorytree.h"
#include "repo/runtimearchivecheck.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

namespace {

// Kept without a trailing slash: checkRuntimeFolder() compares it with a whole folder path, and
// checkRuntime() appends a tail that brings its own slash.
const QString desiredJvmDir = QStringLiteral("updates/java");

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// "line 3, column 7" of the character before a parse error's offset (the parser reports
// the offset just past it), columns counted in characters.
QString lineAndColumn(const QByteArray &text, int offset)
{
    const QByteArray before = text.left(qMax(0, offset - 1));
    // Without a newline lastIndexOf() returns -1, so the line starts at 0.
    const int lineStart = int(before.lastIndexOf('\n')) + 1;
    return QStringLiteral("line %1, column %2")
            .arg(QString::number(before.count('\n') + 1),
                 QString::number(QString::fromUtf8(before.mid(lineStart)).size() + 1));
}

} // namespace

// Keeps a reference to the tree, not a copy, so the tree must outlive this object. The name comes
// without its folder.
ManifestCheck::ManifestCheck(const RepositoryTree &tree, const QString &name, const QString &os,
                             const QString &arch, const ProgressReport &progress)
    : manifestFile(QStringLiteral("filesets/") + name)
    , tree(tree)
    , os(os)
    , arch(arch)
    , progress(progress)
{
    clock.start();
}

void ManifestCheck::run()
{
    QJsonObject manifest;
    if (!readManifest(&manifest))
        return;
    // A missing version is not a string either, so it gets the wording for that case instead of an
    // empty pair of quotes. A refused version does not end the run.
    const QJsonValue version = manifest.value(QLatin1String("version"));
    if (!version.isString() || !isAcceptedVersion(version.toString()))
        problem(manifestFile,
                QStringLiteral("version %1 is not accepted; the starter reads \"2.0\" and \"3.0\" "
                               "and shows the critical-update box for anything else")
                        .arg(version.isString() ? quoted(version.toString())
                                                : QStringLiteral("(missing or not a string)")));
    checkFiles(manifest);
    checkRuntime(manifest);
    // Reached only when the manifest could be read. The file count takes every entry of the array,
    // while the byte count takes only files found on disk, once each: two entries for one file of
    // 10 bytes give 2 files and 10 bytes. The runtime zip adds to the bytes, though it is not an
    // entry of files.
    summary = QStringLiteral("%1: %2 files, %3 bytes, %4 runtime files")
                      .arg(manifestFile,
                           QString::number(manifest.value(QLatin1String("files")).toArray().size()),
                           QString::number(listedBytes), QString::number(runtimeFiles));
}

// Sets *manifest only when it returns true; each false has put its reason into problems.
bool ManifestCheck::readManifest(QJsonObject *manifest)
{
    QString error;
    const QByteArray bytes = tree.manifest(manifestFile.section(QLatin1Char('/'), -1), &error);
    if (!error.isEmpty()) {
        problem(manifestFile, QStringLiteral("cannot read: %1").arg(error));
        return false;
    }
    // An access problem is reported but does not stop the check, since the content was read all
    // the same.
    const QString access = tree.accessProblem(manifestFile);
    if (!access.isEmpty())
        problem(manifestFile, access);
    // Tested before parsing because Qt's JSON parser skips such a mark, so no parse error would
    // reveal it.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        problem(manifestFile, QStringLiteral("starts with a UTF-8 byte order mark; write the "
                                             "manifest as plain UTF-8 without one"));
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        problem(manifestFile,
                QStringLiteral("not JSON: %1 at %2")
                        .arg(parseError.errorString(), lineAndColumn(bytes, parseError.offset)));
        return false;
    }
    // An array is valid JSON too, and object() would turn it into an empty object without any
    // error.
    if (!document.isObject()) {
        problem(manifestFile, QStringLiteral("not a JSON object"));
        return false;
    }
    *manifest = document.object();
    return true;
}

void ManifestCheck::checkFiles(const QJsonObject &manifest)
{
    // A files value that is missing or not an array becomes an empty array: the loop is skipped,
    // and the missing launcher JAR is what gets reported.
    const QJsonArray files = manifest.value(QLatin1String("files")).toArray();
    // Normalized like the entries' paths, so that the comparison below holds for either spelling.
    // Without a jvm_zip it is empty and equals no path that ends in .zip.
    const QString runtimeZip = normalizeLeadingSlash(manifest.value(QLatin1String("jvm_zip"))
                                                             .toObject()
                                                             .value(QLatin1String("path"))
                                                             .toString());
    for (int i = 0; i < files.size(); ++i) {
        const QString path = checkServedEntry(files[i], QStringLiteral("files[%1]").arg(i));
        // The starter unpacks every other listed zip next to itself, by the same rules.
        if (path.endsWith(QLatin1String(".zip")) && path != runtimeZip && tree.isFile(path)) {
            // Only success or failure counts here; the entries read are dropped.
            QList<ZipEntryInfo> entries;
            QString error;
            if (!inspectZipArchive(tree.localFile(path), &entries, &error))
                problem(path,
                        QStringLiteral("the starter would refuse to unpack it: %1").arg(error));
        }
        step(i + 1, int(files.size()));
    }
    const QString jar = Tools::launcherSourceFor(os, arch);
    // An entry joins listed before its file is looked up on disk, so a JAR that is listed but
    // absent is reported as missing and not as unlisted.
    if (!listed.contains(jar))
        problem(manifestFile, QStringLiteral("lists no launcher JAR \"%1\" for this platform; "
                                             "the starter cannot start the launcher without it")
                                      .arg(jar));
}

void ManifestCheck::problem(const QString &where, const QString &what)
{
    // Both texts go in with one arg() call. With chained calls, a "%1" or "%2" inside a path would
    // be taken for a place to fill.
    problems << QStringLiteral("%1: %2").arg(where, what);
}

// Reports when more than a second has passed since the last report or the construction, and at the
// end of a list of over 500. A list of 600 checked within that second shows just "600/600"; one of
// 400 shows nothing.
void ManifestCheck::step(int done, int total)
{
    if (progress && (clock.elapsed() > 1000 || (done == total && total > 500))) {
        progress(QStringLiteral("%1: checked %2/%3 files")
                         .arg(manifestFile, QString::number(done), QString::number(total)));
        clock.restart();
    }
}

// Checks an entry the starter downloads; returns its path as the starter reads it.
QString ManifestCheck::checkServedEntry(const QJsonValue &value, const QString &where)
{
    // Names the entry by its position, because the path is not known to be usable yet. Once it has
    // passed, problems name the path instead.
    const QString label = manifestFile + QLatin1Char(' ') + where;
    if (!value.isObject()) {
        problem(label, QStringLiteral("not an object"));
        // checkRuntime() takes the empty path as a sign that there is no zip to open.
        return QString();
    }
    const QJsonObject entry = value.toObject();
    const QString path = normalizeLeadingSlash(entry.value(QLatin1String("path")).toString());
    // The player's disk is asked about only when the path itself is in order, so an entry gets one
    // path problem at most.
    QString pathIssue = pathProblem(path);
    if (pathIssue.isEmpty())
        pathIssue = diskProblemOn(os, path);
    if (!pathIssue.isEmpty()) {
        problem(label, pathIssue);
        return path;
    }
    longPath(path);
    // Two paths with the same key are one file on the player's disk. The map keeps the first
    // spelling, which tells an exact repeat from a second spelling such as "Mods/a.jar" after
    // "mods/a.jar" on a system that ignores case.
    const QString key = fileKeyOn(os, path);
    const auto earlier = firstSpelling.constFind(key);
    if (earlier != firstSpelling.cend()) {
        problem(path, *earlier == path
                              ? QStringLiteral("listed twice in %1; the starter would download it "
                                               "twice and count its size twice")
                                        .arg(manifestFile)
                              : QStringLiteral("names the same file as \"%1\" on %2 players' "
                                               "disks, which ignore case; list it once")
                                        .arg(*earlier, os));
        return path;
    }
    // Recorded before the file is looked up, so a second entry for a missing file is reported as a
    // repeat and not as missing once more.
    firstSpelling.insert(key, path);

    const QString hash = entry.value(QLatin1String("hash")).toString();
    checkHash(hash, path);
    // Stored even when checkHash() has just objected to it: listed says which paths the manifest
    // names, not which entries are correct.
    listed.insert(path, hash);
    if (!tree.isFile(path)) {
        problem(path,
                QStringLiteral("listed in %1 but missing from the repository").arg(manifestFile));
        return path;
    }
    const QString access = tree.accessProblem(path);
    if (!access.isEmpty())
        problem(path, access);
    // The sum uses the size on disk, so a wrong size in the manifest does not distort the summary.
    const qint64 size = tree.size(path);
    listedBytes += size;
    const QJsonValue listedSize = entry.value(QLatin1String("size"));
    // Three faults are told apart, the first that applies being reported: no number at all, a
    // number that is not a byte count, such as 10.5, and a byte count that differs from the
    // file's.
    const std::optional<qint64> wholeSize = ManifestEntries::sizeOf(listedSize);
    if (!listedSize.isDouble())
        problem(path, QStringLiteral("size is missing or not a number"));
    else if (!wholeSize)
        problem(path, QStringLiteral("size %1 in %2 is not a whole number of bytes from 0 to "
                                     "2^53; starters refuse the manifest (the file has %3 bytes)")
                              .arg(QString::number(listedSize.toDouble(), 'g',
                                                   QLocale::FloatingPointShortest),
                                   manifestFile, QString::number(size)));
    else if (*wholeSize != size)
        problem(path,
                QStringLiteral("size %1 in %2, but the file has %3 bytes")
                        .arg(QString::number(*wholeSize), manifestFile, QString::number(size)));
    // A malformed hash has been reported above and could not match anyway, so the file is not read
    // for it.
    if (isLowercaseMd5(hash)) {
        const QString actual = tree.md5(path);
        if (actual != hash)
            problem(path, QStringLiteral("MD5 %1 in %2, but the file's is %3")
                                  .arg(hash, manifestFile, actual));
    }
    return path;
}

void ManifestCheck::longPath(const QString &storedPath)
{
    // Expects the path as it will be on the player's disk. For runtime files that differs from the
    // path in the manifest.
    const QString warning = longPathWarningOn(os, storedPath);
    if (!warning.isEmpty())
        warnings << QStringLiteral("%1: %2").arg(manifestFile, warning);
}

void ManifestCheck::checkHash(const QString &hash, const QString &where)
{
    if (isLowercaseMd5(hash))
        return;
    // The right digits in the wrong case get their own message. Anything else, a missing hash
    // included, falls through to the general one.
    if (isLowercaseMd5(hash.toLower()))
        problem(where, QStringLiteral("hash \"%1\" is in uppercase; the starter compares digests "
                                      "exactly and would download the file on every run")
                               .arg(hash));
    else
        problem(where,
                QStringLiteral("hash \"%1\" is not an MD5 digest (32 lowercase hexadecimal digits)")
                        .arg(hash));
}

void ManifestCheck::checkRuntime(const QJsonObject &manifest)
{
    const QJsonArray jvmFiles = manifest.value(QLatin1String("jvm_files")).toArray();
    // Tells only that the key is there. A value of the wrong type still counts, and
    // checkServedEntry() reports it below.
    const bool hasZip = manifest.contains(QLatin1String("jvm_zip"));
    // Set before the first return, so the summary has the count in every case.
    runtimeFiles = int(jvmFiles.size());
    if (jvmFiles.isEmpty()) {
        problem(manifestFile,
                hasZip ? QStringLiteral("jvm_zip is listed without jvm_files; the starter only "
                                        "installs the runtime when a runtime file is outdated, so "
                                        "players would never get it")
                       : QStringLiteral("lists no Java runtime (jvm_files and jvm_zip); every "
                                        "player would get \"Could not start the launcher.\""));
        return;
    }
    const QString jvmDir = manifest.value(QLatin1String("jvm_dir")).toString();
    checkRuntimeFolder(jvmDir);

    // Remapped into updates/java as the starter does; only whole folder names map cleanly.
    QHash<QString, QString> expected; // path inside the runtime -> md5
    // The slash makes the prefix end at a folder name: "jre/linux" must not match
    // "jre/linux-old/bin/java".
    const QString prefix = normalizeLeadingSlash(jvmDir).trimmed() + QLatin1Char('/');
    for (int i = 0; i < jvmFiles.size(); ++i) {
        const QString where
                = QStringLiteral("%1 jvm_files[%2]").arg(manifestFile, QString::number(i));
        // An entry that is no object gives an empty path, which cannot start with the prefix and
        // is reported as lying outside.
        const QJsonObject entry = jvmFiles[i].toObject();
        const QString path = normalizeLeadingSlash(entry.value(QLatin1String("path")).toString());
        if (!path.startsWith(prefix)) {
            problem(where, QStringLiteral("\"%1\" lies outside jvm_dir \"%2\"").arg(path, jvmDir));
            continue;
        }
        const QString hash = entry.value(QLatin1String("hash")).toString();
        checkHash(hash, where);
        // With jvm_dir "jre/linux-x86_64" the prefix has 17 characters. For
        // "jre/linux-x86_64/bin/java", mid(16) keeps the slash and gives "updates/java/bin/java",
        // while mid(17) gives "bin/java", the path inside the zip.
        longPath(desiredJvmDir + path.mid(prefix.size() - 1));
        expected.insert(path.mid(prefix.size()), hash);
    }

    if (!hasZip) {
        problem(manifestFile, QStringLiteral("jvm_files is listed but jvm_zip is missing"));
        return;
    }
    // The zip is downloaded like any listed file, so its path, size and hash get the same checks.
    // Since firstSpelling still holds the entries of files, a zip that stands there too is
    // reported as listed twice.
    const QString zipPath
            = checkServedEntry(manifest.value(QLatin1String("jvm_zip")), QStringLiteral("jvm_zip"));
    // Both cases have been reported by now, and there is no archive to open.
    if (zipPath.isEmpty() || !tree.isFile(zipPath))
        return;
    for (const QString &what : runtimeArchiveProblems(tree.localFile(zipPath), os, expected))
        problem(zipPath, what);
}

// The starter removes the folder jvm_dir names whenever it installs a runtime.
void ManifestCheck::checkRuntimeFolder(const QString &jvmDir)
{
    if (jvmDir.trimmed().isEmpty()) {
        problem(manifestFile, QStringLiteral("jvm_files is listed without a jvm_dir"));
        return;
    }
    if (jvmDir.endsWith(QLatin1Char('/'))) {
        problem(manifestFile, QStringLiteral("jvm_dir \"%1\" ends in \"/\"; runtime paths "
                                             "would be remapped wrongly (write \"%2\")")
                                      .arg(jvmDir, jvmDir.chopped(1)));
        return;
    }
    const QString folderPath = normalizeLeadingSlash(jvmDir);
    const QString localIssue = localPathProblem(folderPath);
    if (!localIssue.isEmpty()) {
        problem(manifestFile, QStringLiteral("jvm_dir: ") + localIssue);
        return;
    }
    if (folderPath == desiredJvmDir)
        return;
    // Both sides go through fileKeyOn(), so a folder that differs only in case is found where the
    // disk ignores case. The slash keeps "jre" from matching "jre2/a".
    const QString folder = fileKeyOn(os, folderPath) + QLatin1Char('/');
    QStringList inside;
    for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
        if (fileKeyOn(os, it.key()).startsWith(folder))
            inside << it.key();
    }
    if (inside.isEmpty())
        return;
    // A QHash has no fixed order; sorting gives the same message on every run.
    inside.sort();
    const int shown = 3;
    // With five files inside, the message names the first three and ends in "and 2 more".
    problem(manifestFile,
            QStringLiteral("jvm_dir \"%1\" holds listed files (%2); a runtime update clears "
                           "that folder, deleting them on older starters and leaving the folder "
                           "uncleaned on current ones")
                    .arg(jvmDir, inside.size() > shown
                                         ? inside.mid(0, shown).join(QStringLiteral(", "))
                                                   + QStringLiteral(" and %1 more")
                                                             .arg(inside.size() - shown)
                                         : inside.join(QStringLiteral(", "))));
}

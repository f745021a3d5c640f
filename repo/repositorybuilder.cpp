/*
 * Builds a repository from a source folder and a runtime folder: it hashes both, packs the runtime
 * into a zip, composes the manifest and writes the result into the output. buildRepository() runs
 * the stages in turn and returns at the first one that fails. Everything is planned as PlannedFile
 * entries and the planned tree is checked before any of it is written. Then the files go out,
 * after them the manifest that lists them, and only then are unlisted files removed. A dry run
 * goes through the same planning and checking but leaves the output alone. Hashing and copying use
 * thread pools, with a mutex around the state their tasks share.
 */
#include "repo/repositorybuilder.h"

#include "engine/repositorylayout.h"
#include "install/filedigest.h"
#include "repo/plannedfile.h"
#include "repo/repositorychecker.h"
#include "repo/repositoryrules.h"
#include "repo/sourcetree.h"
#include "repo/treedigests.h"
#include "repo/zipwriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <numeric>

namespace {

// Reports each phase once a second, and its last step whenever it said anything before or
// counts many items, so a phase that was shown to run is also shown to end.
class Progress
{
public:
    explicit Progress(const ProgressReport &report)
        : report(report)
    {
        clock.start();
    }
    // Takes no lock itself. Callers on several threads must hold theirs while they raise the count
    // and call this, which also keeps the reported numbers rising.
    void step(const QString &what, int done, int total)
    {
        if (!report)
            return;
        const bool last = done == total;
        // If a phase of 10 reports 3/10 after a second, spoke becomes true, so 10/10 is reported
        // however soon it comes, and spoke is false again for the next phase. When a last step
        // stays silent, spoke was false already and needs no reset.
        if (clock.elapsed() > 1000 || (last && (spoke || total > 500))) {
            report(QStringLiteral("%1 %2/%3")
                           .arg(what, QString::number(done), QString::number(total)));
            clock.restart();
            spoke = !last;
        }
    }

private:
    ProgressReport report;
    QElapsedTimer clock;
    bool spoke = false; // within the current phase
};

// The canonical form of a path that may not exist yet: its deepest existing folder
// resolved, the rest appended.
QString resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    QString rest;
    // If only /srv/repo exists, "/srv/repo/new/out" moves "/out" and then "/new" into rest. The
    // second condition ends the loop at a root, which is its own parent.
    while (!QFileInfo::exists(existing) && existing != QFileInfo(existing).path()) {
        rest.prepend(QLatin1Char('/') + QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    // canonicalFilePath() returns an empty string for a path that does not exist, hence the search
    // for an existing folder first.
    return QFileInfo(existing).canonicalFilePath() + rest;
}

// Compares resolved paths, so a symbolic link cannot hide that one folder lies in the other. The
// same folder counts as within. The added slash keeps "/srv/input" from lying within "/srv/in"; a
// root ends in one already.
bool liesWithin(const QString &path, const QString &folder)
{
    const QString inner = resolvedPath(path);
    const QString outer = resolvedPath(folder);
    return inner == outer
           || inner.startsWith(outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/'));
}

QStringList optionErrors(const BuildOptions &options)
{
    // Collects every wrong option, so that the user can put them all right in one go.
    QStringList errors;
    if (!isKnownOs(options.os))
        errors << QStringLiteral("--os must be linux, windows or macos, not \"%1\"")
                          .arg(options.os);
    if (options.arch != QLatin1String("64") && options.arch != QLatin1String("arm64"))
        errors << QStringLiteral("--arch must be 64 or arm64, not \"%1\"").arg(options.arch);
    if (!isAcceptedVersion(options.version))
        errors << QStringLiteral("--version must be 2.0 or 3.0, not \"%1\"").arg(options.version);
    if (!QFileInfo(options.source).isDir())
        errors << notAFolder(options.source);
    if (options.jvm.isEmpty())
        errors << QStringLiteral("--jvm is required: without a runtime every player would get "
                                 "\"Could not start the launcher.\"");
    else if (!QFileInfo(options.jvm).isDir())
        errors << notAFolder(options.jvm);
    // The test below needs input folders that exist. An empty --jvm, for one, would be resolved to
    // the current folder.
    if (!errors.isEmpty())
        return errors;
    // A tree written inside its own input would be read back as input by the next build.
    for (const QString &input : {options.source, options.jvm}) {
        if (liesWithin(options.output, input))
            errors << QStringLiteral("%1: the output folder lies inside %2; the next build "
                                     "would serve the output as input")
                              .arg(options.output, input);
    }
    return errors;
}

// Names the build cannot copy as they are, one problem each.
QStringList unreadableNames(const SourceTree &tree, const QString &dir, bool linksRefused)
{
    QStringList problems;
    const QDir root(dir);
    if (linksRefused) {
        for (const QString &name : tree.links)
            problems << QStringLiteral("%1: is a symbolic link; the build copies files only, put "
                                       "the file itself there")
                                .arg(root.filePath(name));
    }
    for (const QString &name : tree.undecodable)
        problems << QStringLiteral("%1: the name is not valid UTF-8; rename it (no URL or "
                                   "manifest can name it as it is)")
                            .arg(root.filePath(name));
    for (const QString &name : tree.special)
        problems << QStringLiteral("%1: is not a regular file").arg(root.filePath(name));
    return problems;
}

// Beside the MD5 the starter compares at start, a SHA-256 of the content in localFile:
// signed starters check every download against it.
QJsonObject entryFor(const PlannedFile &file, const QString &path, const QString &localFile)
{
    // localFile is where the content lies now, which may differ from the path served: a newly
    // packed zip is still in the scratch folder. JSON numbers are doubles, which hold whole sizes
    // exactly up to 2^53.
    return QJsonObject{{QStringLiteral("path"), path},
                       {QStringLiteral("size"), double(file.size)},
                       {QStringLiteral("hash"), file.md5},
                       {QStringLiteral("sha256"), TreeDigests::of(localFile).sha256}};
}

// What keeps the inputs from being served as they are.
QStringList inputProblems(const BuildOptions &options, const SourceTree &source,
                          const SourceTree &runtime)
{
    // Looks at names alone and gathers all problems, before any time goes into hashing.
    QStringList problems;
    // Runtimes link files among themselves (jlinked images do); the zip keeps such links.
    problems << unreadableNames(source, options.source, true)
             << unreadableNames(runtime, options.jvm, false);
    for (const QString &path : source.files) {
        const QString problem = pathProblem(path);
        if (!problem.isEmpty())
            problems << QStringLiteral("%1: %2").arg(QDir(options.source).filePath(path), problem);
        if (path.startsWith(QLatin1String("filesets/")))
            problems << QStringLiteral("%1: filesets/ holds the manifests and cannot be served "
                                       "as a file")
                                .arg(QDir(options.source).filePath(path));
    }
    const QString zip = runtimeZipFor(options.os, options.arch);
    // The build adds this zip to the planned files itself, so a source file of the same name would
    // claim the same place in the output.
    if (source.files.contains(zip))
        problems << QStringLiteral("%1: collides with the runtime zip the build packs from %2 "
                                   "at %3; remove it from the source")
                            .arg(QDir(options.source).filePath(zip), options.jvm, zip);
    const QString java = options.os == QLatin1String("windows") ? QStringLiteral("bin/java.exe")
                                                                : QStringLiteral("bin/java");
    // Java must be directly under bin: a runtime given one folder too high, with "jdk/bin/java",
    // is refused.
    if (!runtime.files.contains(java))
        problems << QStringLiteral("%1: holds no %2; the runtime's top level must be the "
                                   "folder given")
                            .arg(options.jvm, java);
    return problems;
}

QString writtenSummary(const QList<PlannedFile> &planned, bool dryRun)
{
    int written = 0;
    qint64 writtenBytes = 0;
    for (const PlannedFile &file : std::as_const(planned)) {
        // A file that only gets its mode put right counts as unchanged, since its content is not
        // written. Of 10 files with 2 new and 1 of changed mode, the line says 2 of 10 written and
        // 8 unchanged.
        if (file.change == PlannedFile::New || file.change == PlannedFile::Changed) {
            ++written;
            writtenBytes += file.size;
        }
    }
    return QStringLiteral("%1 %2 of %3 files (%4 bytes); %5 unchanged")
            .arg(dryRun ? QStringLiteral("would write") : QStringLiteral("wrote"),
                 QString::number(written), QString::number(planned.size()),
                 QString::number(writtenBytes), QString::number(planned.size() - written));
}

// Reads every file's digests on every core, so that the steps after find them known.
void hashOnEveryCore(QStringList paths, Progress &progress, const QString &what)
{
    QMutex lock;
    int done = 0;
    QThreadPool pool;
    QtConcurrent::blockingMap(&pool, paths, [&](const QString &path) {
        // The result is dropped: the call is made so that TreeDigests knows the digests when they
        // are asked for later. A file that cannot be read is not reported here but by the loop
        // that asks again.
        TreeDigests::of(path);
        // Taken after the hashing, so that threads wait for each other only to count and report.
        const QMutexLocker locked(&lock);
        progress.step(what, ++done, int(paths.size()));
    });
}

// The folders one after another, then the files on every core; the first failure in the
// files' order is the one reported.
bool writeOnEveryCore(const QList<PlannedFile> &planned, const QString &output,
                      Progress &progress, int total, QString *error)
{
    // Filled by one thread only, since a QSet may not be changed from several at once.
    QSet<QString> folders;
    for (const PlannedFile &file : planned) {
        if (!file.makeFolders(output, &folders, error))
            return false;
    }
    // The tasks get positions instead of files, so that each can put its error in the slot that
    // belongs to its file.
    QList<qsizetype> order(planned.size());
    std::iota(order.begin(), order.end(), 0);
    QStringList errors(planned.size());
    QMutex lock;
    int done = 0;
    QThreadPool pool;
    QtConcurrent::blockingMap(&pool, order, [&](qsizetype i) {
        QString failure;
        // Runs outside the lock, so the copying itself is parallel. A failure does not stop the
        // other files; they are still written.
        const bool written = planned.at(i).writeInto(output, &failure);
        const QMutexLocker locked(&lock);
        // Written under the lock, because the list is shared by all the tasks.
        if (!written)
            errors[i] = failure;
        progress.step(QStringLiteral("copied"), ++done, total);
    });
    // All tasks have ended here, so the error picked depends on the files' order and not on which
    // thread failed first.
    for (const QString &failure : std::as_const(errors)) {
        if (!failure.isEmpty()) {
            *error = failure;
            return false;
        }
    }
    return true;
}

// Removes the files, never what a link points to, and the folders they leave empty.
bool removeUnlisted(const QString &output, const QStringList &paths, QString *error)
{
    for (const QString &path : paths) {
        if (!QFile::remove(output + path)) {
            *error = QStringLiteral("%1: cannot remove").arg(output + path);
            return false;
        }
        // section() with 0 and -2 drops the last segment: "mods/old/a.jar" gives "mods/old", then
        // "mods", then an empty string. The loop ends there, so the output folder itself is not
        // removed.
        QString folder = path.section(QLatin1Char('/'), 0, -2);
        for (; !folder.isEmpty(); folder = folder.section(QLatin1Char('/'), 0, -2)) {
            // rmdir() refuses a folder that still holds something, and its parents cannot be empty
            // then either.
            if (!QDir(output).rmdir(folder))
                break; // not empty
        }
    }
    return true;
}

} // namespace

QString notAFolder(const QString &path)
{
    // Only chooses the wording; the caller has already found that the path is no folder.
    return QFileInfo::exists(path) ? QStringLiteral("%1: is not a folder").arg(path)
                                   : QStringLiteral("%1: no such folder").arg(path);
}

QString manifestFileFor(const QString &os, const QString &arch)
{
    const QString path = manifestPathFor(os, arch, 0);
    // Cuts off the query part. Without a "?" indexOf() gives -1, and left(-1) returns the whole
    // path.
    return path.left(path.indexOf(QLatin1Char('?')));
}

QString runtimeZipFor(const QString &os, const QString &arch)
{
    return QStringLiteral("runtime/jre-%1-%2.zip").arg(os, processorWordFor(arch));
}

QString runtimeDirFor(const QString &os, const QString &arch)
{
    return QStringLiteral("jre/%1-%2").arg(os, processorWordFor(arch));
}

BuildReport buildRepository(const BuildOptions &options, const ProgressReport &progressReport)
{
    BuildReport report;
    // Wrong options are kept apart from problems, which concern the folders' content.
    report.optionErrors = optionErrors(options);
    if (!report.optionErrors.isEmpty())
        return report;

    // The trailing slash is needed because paths are appended to output directly from here on.
    const QString output = QDir(options.output).absolutePath() + QLatin1Char('/');
    const SourceTree source = readSourceTree(options.source);
    const SourceTree runtime = readSourceTree(options.jvm);
    report.problems = inputProblems(options, source, runtime);
    if (!report.problems.isEmpty())
        return report;

    Progress progress(progressReport);
    QStringList sourcePaths;
    for (const QString &file : source.files)
        sourcePaths << QDir(options.source).filePath(file);
    // Has to come before the loop, which asks for the same digests one file at a time.
    hashOnEveryCore(sourcePaths, progress, QStringLiteral("hashed"));
    QList<PlannedFile> planned;
    QJsonArray files;
    for (int i = 0; i < source.files.size(); ++i) {
        PlannedFile file;
        QString error;
        if (!PlannedFile::fromFile(QDir(options.source).filePath(source.files[i]), source.files[i],
                                   output, &file, &error)) {
            report.problems << error;
            return report;
        }
        files.append(entryFor(file, file.path, file.from));
        // Keeps the source's order, which writeOnEveryCore() also uses to choose the error it
        // returns.
        planned << file;
    }

    const QString jvmDir = runtimeDirFor(options.os, options.arch);
    QStringList runtimePaths;
    for (const QString &file : runtime.files)
        runtimePaths << QDir(options.jvm).filePath(file);
    hashOnEveryCore(runtimePaths, progress, QStringLiteral("hashed runtime file"));
    QJsonArray jvmFiles;
    for (int i = 0; i < runtime.files.size(); ++i) {
        // Serves only to carry values to entryFor(). Runtime files are not added to planned,
        // because they reach the output inside the zip.
        PlannedFile file;
        file.path = jvmDir + QLatin1Char('/') + runtime.files[i];
        file.md5 = md5HexOfFile(QDir(options.jvm).filePath(runtime.files[i]));
        file.size = QFileInfo(QDir(options.jvm).filePath(runtime.files[i])).size();
        // Tested before the entry is made, so that no entry with an empty hash gets into the
        // manifest.
        if (file.md5.isEmpty()) {
            report.problems << QStringLiteral("%1: cannot read")
                                       .arg(QDir(options.jvm).filePath(runtime.files[i]));
            return report;
        }
        jvmFiles.append(entryFor(file, file.path, QDir(options.jvm).filePath(runtime.files[i])));
    }
    // Packed aside first: the build compares it with the served one and checks it before
    // anything reaches the output.
    QTemporaryDir scratch;
    const QString zipPath = runtimeZipFor(options.os, options.arch);
    // A runtime unchanged since the last build would be packed into the zip served already.
    const QByteArray runtimeFingerprint = TreeDigests::folderFingerprint(options.jvm);
    // True means that the zip in the output was made from this same runtime, so packing can be
    // skipped.
    const bool packedBefore = TreeDigests::packedBefore(runtimeFingerprint, output + zipPath);
    // When the served zip is reused, fromFile() compares it with itself. It then comes out as
    // unchanged, or as needing only its mode, and is not copied onto itself. A new zip lies in the
    // scratch folder, which is deleted on return and so lasts until the copying is done.
    const QString packed
            = packedBefore ? output + zipPath : scratch.filePath(QStringLiteral("runtime.zip"));
    QString error;
    PlannedFile zip;
    // The order counts: the scratch folder must be usable before the packing, and the zip must be
    // packed before it is hashed. A failed scratch folder leaves error empty, which is why there
    // is a general message.
    if (!scratch.isValid() || (!packedBefore && !writeDirectoryZip(options.jvm, packed, &error))
        || !PlannedFile::fromFile(packed, zipPath, output, &zip, &error)) {
        report.problems << (error.isEmpty() ? QStringLiteral("cannot pack the runtime") : error);
        return report;
    }
    planned << zip;

    const QJsonObject manifest{{QStringLiteral("version"), options.version},
                               {QStringLiteral("files"), files},
                               {QStringLiteral("jvm_dir"), jvmDir},
                               {QStringLiteral("jvm_files"), jvmFiles},
                               {QStringLiteral("jvm_zip"), entryFor(zip, zipPath, packed)}};
    // QJsonObject sorts its keys, so the order they are given in above does not affect the bytes.
    const QByteArray manifestBytes = QJsonDocument(manifest).toJson(QJsonDocument::Indented);
    const QString manifestPath = manifestFileFor(options.os, options.arch);
    const PlannedFile manifestFile = PlannedFile::fromBytes(manifestBytes, manifestPath, output);

    // Hands the checker the planned files and the manifest from memory, along with the output
    // folder, so that it can judge the tree before it is written.
    PendingTree pending;
    for (const PlannedFile &file : std::as_const(planned))
        pending.files.insert(file.path, PendingFile{file.from, file.size, file.md5});
    pending.manifests.insert(manifestPath, manifestBytes);
    const CheckReport check = checkRepository(options.output, progressReport, pending);
    // Any problem ends the build here, with the output as it was.
    report.problems = check.problems;
    if (!report.problems.isEmpty())
        return report;

    // One more than the files, for the manifest. With 10 files the copying ends at 10/11, and
    // 11/11 is reported once the manifest is written.
    const int total = int(planned.size()) + 1;
    if (!options.dryRun && !writeOnEveryCore(planned, output, progress, total, &error)) {
        report.problems << error;
        return report;
    }
    // Last, once everything it lists is in place.
    QSet<QString> folders;
    if (!options.dryRun) {
        if (!manifestFile.write(output, &folders, &error)) {
            report.problems << error;
            return report;
        }
        progress.step(QStringLiteral("copied"), total, total);
    }
    // Added only now, because writeOnEveryCore() would have written it among the files it lists.
    // From here on it counts in the changes and in the summary.
    planned << manifestFile;
    for (const PlannedFile &file : std::as_const(planned)) {
        if (file.change != PlannedFile::Unchanged)
            report.changes << file.changeLine();
    }
    report.warnings = check.warnings;
    const QString signature = manifestPath + QStringLiteral(".minisig");
    // The signature is made over the manifest's content, so a new manifest leaves the old
    // signature behind. A repository without a signature gets no warning.
    if (manifestFile.change != PlannedFile::Unchanged && QFileInfo(output + signature).isFile())
        report.warnings << QStringLiteral("%1: no longer matches the manifest this build %2; "
                                          "signed starters refuse it until it is signed again: "
                                          "minisign -S -s KEY -m %3")
                                   .arg(signature,
                                        options.dryRun ? QStringLiteral("would write")
                                                       : QStringLiteral("wrote"),
                                        QDir::toNativeSeparators(output + manifestPath));
    report.unlisted = check.unlisted;
    // Removed only once the new manifest no longer lists them.
    if (options.prune && !options.dryRun && !removeUnlisted(output, check.unlisted, &error)) {
        report.problems << error;
        return report;
    }
    // Recorded only after every write has succeeded, since each failure returns earlier. The path
    // is the one packedBefore() is asked about, so the next build with the same runtime can reuse
    // the zip.
    if (!options.dryRun)
        TreeDigests::recordPacked(runtimeFingerprint, output + zipPath);
    report.summaries = check.summaries;
    report.summaries << writtenSummary(planned, options.dryRun);
    return report;
}

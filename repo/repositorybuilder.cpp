#include "repo/repositorybuilder.h"

#include "engine/repositorylayout.h"
#include "install/filedigest.h"
#include "repo/repositoryrules.h"
#include "repo/zipwriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

namespace {

struct FileDigest
{
    qint64 size = 0;
    QString md5;
};

// Every regular file below dir, relative, sorted; links and folders are not listed.
QStringList sortedFiles(const QString &dir)
{
    QStringList files;
    const QString absolute = QDir(dir).absolutePath();
    QDirIterator it(absolute, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir root(absolute);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!info.isSymLink())
            files << root.relativeFilePath(info.filePath());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool digestOf(const QString &path, FileDigest *digest)
{
    const QByteArray md5 = fileDigest(path, QCryptographicHash::Md5);
    if (md5.isEmpty())
        return false;
    digest->size = QFileInfo(path).size();
    digest->md5 = QString::fromLatin1(md5.toHex());
    return true;
}

// Copies in chunks, hashing on the way; the target appears only when complete.
bool copyWithDigest(const QString &from, const QString &to, FileDigest *digest, QString *error)
{
    QFile input(from);
    if (!input.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read: %2").arg(from, input.errorString());
        return false;
    }
    QDir().mkpath(QFileInfo(to).absolutePath());
    QSaveFile output(to);
    if (!output.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1: cannot write: %2").arg(to, output.errorString());
        return false;
    }
    output.setPermissions(input.permissions());
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer;
    while (!(buffer = input.read(1 << 20)).isEmpty()) {
        hash.addData(buffer);
        if (output.write(buffer) != buffer.size()) {
            *error = QStringLiteral("%1: cannot write: %2").arg(to, output.errorString());
            return false;
        }
    }
    if (input.error() != QFileDevice::NoError || !output.commit()) {
        *error = QStringLiteral("%1: cannot write: %2").arg(to, output.errorString());
        return false;
    }
    digest->size = input.size();
    digest->md5 = QString::fromLatin1(hash.result().toHex());
    return true;
}

QJsonObject entryFor(const QString &path, const FileDigest &digest)
{
    return QJsonObject{{QStringLiteral("path"), path},
                       {QStringLiteral("size"), double(digest.size)},
                       {QStringLiteral("hash"), digest.md5}};
}

bool writeAtomically(const QString &path, const QByteArray &content, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return true;
    *error = QStringLiteral("%1: cannot write: %2").arg(path, file.errorString());
    return false;
}

class Progress
{
public:
    explicit Progress(const ProgressReport &report)
        : report(report)
    {
        clock.start();
    }
    void step(const QString &what, int done, int total)
    {
        if (report && (clock.elapsed() > 1000 || (done == total && total > 500))) {
            report(QStringLiteral("%1 %2/%3")
                           .arg(what, QString::number(done), QString::number(total)));
            clock.restart();
        }
    }

private:
    ProgressReport report;
    QElapsedTimer clock;
};

} // namespace

QString manifestFileFor(const QString &os, const QString &arch)
{
    const QString path = manifestPathFor(os, arch, 0);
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

QStringList buildRepository(const BuildOptions &options, const ProgressReport &progressReport)
{
    QStringList errors;
    if (!isKnownOs(options.os))
        errors << QStringLiteral("--os must be linux, windows or macos, not \"%1\"")
                          .arg(options.os);
    if (options.arch != QLatin1String("64") && options.arch != QLatin1String("arm64"))
        errors << QStringLiteral("--arch must be 64 or arm64, not \"%1\"").arg(options.arch);
    if (!isAcceptedVersion(options.version))
        errors << QStringLiteral("--version must be 2.0 or 3.0, not \"%1\"").arg(options.version);
    if (!QFileInfo(options.source).isDir())
        errors << QStringLiteral("%1: no such folder").arg(options.source);
    if (!options.jvm.isEmpty() && !QFileInfo(options.jvm).isDir())
        errors << QStringLiteral("%1: no such folder").arg(options.jvm);
    if (!errors.isEmpty())
        return errors;

    const QString output = QDir(options.output).absolutePath() + QLatin1Char('/');
    const QStringList sources = sortedFiles(options.source);
    for (const QString &path : sources) {
        const QString problem = pathProblem(path);
        if (!problem.isEmpty())
            errors << QStringLiteral("%1: %2").arg(QDir(options.source).filePath(path), problem);
        if (path.startsWith(QLatin1String("filesets/")))
            errors << QStringLiteral(
                              "%1: filesets/ holds the manifests and cannot be served as a file")
                              .arg(QDir(options.source).filePath(path));
    }
    if (!errors.isEmpty())
        return errors;

    Progress progress(progressReport);
    QJsonArray files;
    for (int i = 0; i < sources.size(); ++i) {
        FileDigest digest;
        QString error;
        if (!copyWithDigest(QDir(options.source).filePath(sources[i]), output + sources[i], &digest,
                            &error))
            return {error};
        files.append(entryFor(sources[i], digest));
        progress.step(QStringLiteral("copied"), i + 1, int(sources.size()));
    }

    QJsonObject manifest{{QStringLiteral("version"), options.version},
                         {QStringLiteral("files"), files}};
    if (!options.jvm.isEmpty()) {
        const QString jvmDir = runtimeDirFor(options.os, options.arch);
        const QStringList runtimeFiles = sortedFiles(options.jvm);
        if (!runtimeFiles.contains(QStringLiteral("bin/java"))
            && !runtimeFiles.contains(QStringLiteral("bin/java.exe")))
            return {QStringLiteral("%1: holds no bin/java; the runtime's top level must be the "
                                   "folder given")
                            .arg(options.jvm)};
        QJsonArray jvmFiles;
        for (int i = 0; i < runtimeFiles.size(); ++i) {
            FileDigest digest;
            if (!digestOf(QDir(options.jvm).filePath(runtimeFiles[i]), &digest))
                return {QStringLiteral("%1: cannot read")
                                .arg(QDir(options.jvm).filePath(runtimeFiles[i]))};
            jvmFiles.append(entryFor(jvmDir + QLatin1Char('/') + runtimeFiles[i], digest));
            progress.step(QStringLiteral("hashed runtime file"), i + 1, int(runtimeFiles.size()));
        }
        const QString zipPath = runtimeZipFor(options.os, options.arch);
        QString error;
        if (!writeDirectoryZip(options.jvm, output + zipPath, &error))
            return {error};
        FileDigest zipDigest;
        digestOf(output + zipPath, &zipDigest);
        manifest.insert(QStringLiteral("jvm_dir"), jvmDir);
        manifest.insert(QStringLiteral("jvm_files"), jvmFiles);
        manifest.insert(QStringLiteral("jvm_zip"), entryFor(zipPath, zipDigest));
    }

    QString error;
    if (!writeAtomically(output + manifestFileFor(options.os, options.arch),
                         QJsonDocument(manifest).toJson(QJsonDocument::Indented), &error)) {
        return {error};
    }
    return {};
}

#include "repo/repositorychecker.h"

#include "engine/repositorylayout.h"
#include "install/filedigest.h"
#include "install/ziparchive.h"
#include "repo/repositoryrules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

QString md5Of(const QString &path)
{
    return QString::fromLatin1(fileDigest(path, QCryptographicHash::Md5).toHex());
}

class ManifestCheck
{
public:
    ManifestCheck(const QString &dir, const QString &manifestFile, const QString &os,
                  const QString &arch, const ProgressReport &progress)
        : dir(dir)
        , manifestFile(manifestFile)
        , os(os)
        , arch(arch)
        , progress(progress)
    {
        clock.start();
    }

    QStringList problems;
    QString summary;

    void run()
    {
        QFile file(dir + manifestFile);
        if (!file.open(QIODevice::ReadOnly)) {
            problem(manifestFile, QStringLiteral("cannot read: %1").arg(file.errorString()));
            return;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (!document.isObject()) {
            problem(manifestFile, parseError.error != QJsonParseError::NoError
                                          ? QStringLiteral("not JSON: %1 at byte %2")
                                                    .arg(parseError.errorString(),
                                                         QString::number(parseError.offset))
                                          : QStringLiteral("not a JSON object"));
            return;
        }
        const QJsonObject manifest = document.object();
        const QJsonValue version = manifest.value(QLatin1String("version"));
        if (!version.isString() || !isAcceptedVersion(version.toString())) {
            problem(manifestFile,
                    QStringLiteral(
                            "version %1 is not accepted; the starter reads \"2.0\" and \"3.0\" and "
                            "shows the critical-update box for anything else")
                            .arg(version.isString()
                                         ? QLatin1Char('"') + version.toString() + QLatin1Char('"')
                                         : QStringLiteral("(missing or not a string)")));
        }

        const QJsonArray files = manifest.value(QLatin1String("files")).toArray();
        QStringList listed;
        listedPaths = &listed;
        for (int i = 0; i < files.size(); ++i) {
            listed << checkServedEntry(files[i], QStringLiteral("files[%1]").arg(i));
            step(i + 1, int(files.size()));
        }
        const QString jar = Tools::launcherSourceFor(os, arch);
        if (!listed.contains(jar))
            problem(manifestFile, QStringLiteral("lists no launcher JAR \"%1\" for this platform; "
                                                 "the starter cannot start the launcher without it")
                                          .arg(jar));

        const int runtimeFiles = checkRuntime(manifest);
        summary = QStringLiteral("%1: %2 files, %3 runtime files")
                          .arg(manifestFile, QString::number(files.size()),
                               QString::number(runtimeFiles));
    }

private:
    void problem(const QString &where, const QString &what)
    {
        problems << QStringLiteral("%1: %2").arg(where, what);
    }

    void step(int done, int total)
    {
        if (progress && (clock.elapsed() > 1000 || (done == total && total > 500))) {
            progress(QStringLiteral("%1: checked %2/%3 files")
                             .arg(manifestFile, QString::number(done), QString::number(total)));
            clock.restart();
        }
    }

    // Checks an entry whose file must lie in the tree; returns its path.
    QString checkServedEntry(const QJsonValue &value, const QString &where)
    {
        const QString label = manifestFile + QLatin1Char(' ') + where;
        if (!value.isObject()) {
            problem(label, QStringLiteral("not an object"));
            return QString();
        }
        const QJsonObject entry = value.toObject();
        QString path = entry.value(QLatin1String("path")).toString();
        if (path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("//")))
            path.remove(0, 1); // the starter drops one leading "/"
        const QString pathIssue = pathProblem(path);
        if (!pathIssue.isEmpty()) {
            problem(label, pathIssue);
            return path;
        }
        const QString where2 = path;
        checkHash(entry, where2);
        const QFileInfo info(dir + path);
        if (!info.isFile()) {
            problem(where2, QStringLiteral("listed in %1 but missing from the repository")
                                    .arg(manifestFile));
            return path;
        }
        if (!entry.value(QLatin1String("size")).isDouble())
            problem(where2, QStringLiteral("size is missing or not a number"));
        else if (qint64(entry.value(QLatin1String("size")).toDouble()) != info.size())
            problem(where2, QStringLiteral("size %1 in %2, but the file has %3 bytes")
                                    .arg(QString::number(qint64(
                                                 entry.value(QLatin1String("size")).toDouble())),
                                         manifestFile, QString::number(info.size())));
        const QString hash = entry.value(QLatin1String("hash")).toString();
        if (isLowercaseMd5(hash) && md5Of(info.filePath()) != hash)
            problem(where2, QStringLiteral("MD5 %1 in %2, but the file's is %3")
                                    .arg(hash, manifestFile, md5Of(info.filePath())));
        return path;
    }

    void checkHash(const QJsonObject &entry, const QString &where)
    {
        const QString hash = entry.value(QLatin1String("hash")).toString();
        if (isLowercaseMd5(hash))
            return;
        if (isLowercaseMd5(hash.toLower()))
            problem(where,
                    QStringLiteral("hash \"%1\" is in uppercase; the starter compares digests "
                                   "exactly and would download the file on every run")
                            .arg(hash));
        else
            problem(where,
                    QStringLiteral(
                            "hash \"%1\" is not an MD5 digest (32 lowercase hexadecimal digits)")
                            .arg(hash));
    }

    int checkRuntime(const QJsonObject &manifest)
    {
        const QJsonArray jvmFiles = manifest.value(QLatin1String("jvm_files")).toArray();
        const bool hasZip = manifest.contains(QLatin1String("jvm_zip"));
        if (jvmFiles.isEmpty() && !hasZip)
            return 0;
        const QString jvmDir = manifest.value(QLatin1String("jvm_dir")).toString();
        if (jvmDir.endsWith(QLatin1Char('/')))
            problem(manifestFile, QStringLiteral("jvm_dir \"%1\" ends in \"/\"; runtime paths "
                                                 "would be remapped wrongly (write \"%2\")")
                                          .arg(jvmDir, jvmDir.chopped(1)));
        else if (jvmDir.trimmed().isEmpty() && !jvmFiles.isEmpty())
            problem(manifestFile, QStringLiteral("jvm_files is listed without a jvm_dir"));
        else if (!pathProblem(jvmDir).isEmpty())
            problem(manifestFile, QStringLiteral("jvm_dir: ") + pathProblem(jvmDir));

        QHash<QString, QString> expected; // path inside the runtime -> md5
        const QString prefix = jvmDir + QLatin1Char('/');
        for (int i = 0; i < jvmFiles.size(); ++i) {
            const QJsonObject entry = jvmFiles[i].toObject();
            const QString path = entry.value(QLatin1String("path")).toString();
            if (!path.startsWith(prefix)) {
                problem(QStringLiteral("%1 jvm_files[%2]").arg(manifestFile, QString::number(i)),
                        QStringLiteral("\"%1\" lies outside jvm_dir \"%2\"").arg(path, jvmDir));
                continue;
            }
            checkHash(entry,
                      QStringLiteral("%1 jvm_files[%2]").arg(manifestFile, QString::number(i)));
            expected.insert(path.mid(prefix.size()), entry.value(QLatin1String("hash")).toString());
        }

        if (!hasZip) {
            problem(manifestFile, QStringLiteral("jvm_files is listed but jvm_zip is missing"));
            return int(jvmFiles.size());
        }
        const QString zipPath = checkServedEntry(manifest.value(QLatin1String("jvm_zip")),
                                                 QStringLiteral("jvm_zip"));
        const QString zipFile = dir + zipPath;
        if (zipPath.isEmpty() || !QFileInfo(zipFile).isFile())
            return int(jvmFiles.size());
        const QString name = zipPath.section(QLatin1Char('/'), -1).toLower();
        if (!name.endsWith(QLatin1String(".zip")))
            problem(zipPath,
                    QStringLiteral("the runtime archive must end in \".zip\" to be unpacked"));
        if (!name.contains(QLatin1String("java")) && !name.contains(QLatin1String("jdk"))
            && !name.contains(QLatin1String("jre")))
            problem(zipPath, QStringLiteral("the runtime archive's name must contain \"java\", "
                                            "\"jdk\" or \"jre\" to be unpacked into updates/java"));

        QList<ZipEntryInfo> entries;
        QString error;
        if (!inspectZipArchive(zipFile, &entries, &error)) {
            problem(zipPath, error == QLatin1String("not a zip archive")
                                     ? QStringLiteral("is not a zip archive")
                                     : QStringLiteral("unsafe or unreadable runtime archive: %1")
                                               .arg(error));
            return int(jvmFiles.size());
        }
        QHash<QString, QString> inZip;
        for (const ZipEntryInfo &entry : std::as_const(entries)) {
            if (!entry.directory && entry.symlinkTarget.isEmpty())
                inZip.insert(entry.path, QString::fromLatin1(entry.md5));
        }
        const QString java = os == QLatin1String("windows") ? QStringLiteral("bin/java.exe")
                                                            : QStringLiteral("bin/java");
        if (!inZip.contains(java))
            problem(zipPath, QStringLiteral("holds no \"%1\" at its top level; the runtime must "
                                            "unpack to updates/java/%1")
                                     .arg(java));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            if (!inZip.contains(it.key()))
                problem(zipPath, QStringLiteral("lacks \"%1\" listed in jvm_files; the starter "
                                                "would reinstall the runtime on every run")
                                         .arg(it.key()));
            else if (inZip.value(it.key()) != it.value() && isLowercaseMd5(it.value()))
                problem(zipPath, QStringLiteral("\"%1\" differs from its jvm_files digest; the "
                                                "starter would reinstall the runtime on every run")
                                         .arg(it.key()));
        }
        return int(jvmFiles.size());
    }

    QString dir;
    QString manifestFile;
    const QStringList *listedPaths = nullptr;
    QString os;
    QString arch;
    ProgressReport progress;
    QElapsedTimer clock;
};

} // namespace

CheckReport checkRepository(const QString &directory, const ProgressReport &progress)
{
    CheckReport report;
    const QString dir = QDir(directory).absolutePath() + QLatin1Char('/');
    if (!QFileInfo(dir).isDir()) {
        report.problems << QStringLiteral("%1: no such folder").arg(directory);
        return report;
    }
    static const QRegularExpression manifestName(
            QStringLiteral("^3_(linux|windows|macos)_(64|arm64)\\.txt$"));
    const QStringList names
            = QDir(dir + QStringLiteral("filesets")).entryList(QDir::Files, QDir::Name);
    int manifests = 0;
    for (const QString &name : names) {
        const QRegularExpressionMatch match = manifestName.match(name);
        if (!match.hasMatch()) {
            report.problems << QStringLiteral("filesets/%1: not a manifest name the starter asks "
                                              "for (3_<linux|windows|macos>_<64|arm64>.txt)")
                                       .arg(name);
            continue;
        }
        ++manifests;
        ManifestCheck check(dir, QStringLiteral("filesets/") + name, match.captured(1),
                            match.captured(2) == QLatin1String("arm64") ? QStringLiteral("arm64")
                                                                        : QStringLiteral("x86_64"),
                            progress);
        check.run();
        report.problems << check.problems;
        if (!check.summary.isEmpty())
            report.summaries << check.summary;
    }
    if (manifests == 0)
        report.problems
                << QStringLiteral(
                           "%1: no manifest in filesets/ (expected e.g. filesets/3_linux_64.txt)")
                           .arg(directory);
    return report;
}

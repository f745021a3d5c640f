#include "install/manifestparse.h"

#include "engine/urlpaths.h"
#include "install/manifestbounds.h"
#include "install/manifestentries.h"
#include "install/manifestsignature.h"
#include "install/validator.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ManifestParse {

namespace {

// How often the long loops look at the stop flag.
constexpr qsizetype entriesBetweenStopChecks = 4096;

bool stopped(const std::atomic<bool> &stop)
{
    return stop.load(std::memory_order_relaxed);
}

// Entries are copied only where their path changes: a copy of each would double what a
// large manifest takes.
bool fileListOf(const QJsonArray &files, const std::atomic<bool> &stop, QJsonArray *list)
{
    *list = files;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (i % entriesBetweenStopChecks == 0 && stopped(stop))
            return false;
        const QJsonValue value = files.at(i);
        const QJsonValue path = value.toObject().value(QLatin1String("path"));
        if (value.isObject() && path.isString() && !path.toString().startsWith(QLatin1Char('/')))
            continue;
        QJsonObject entry = value.toObject();
        entry.insert(QLatin1String("path"), normalizeLeadingSlash(path.toString()));
        list->replace(i, entry);
    }
    return true;
}

// The repository keeps the runtime under "jvm_dir"; locally it lives in desiredJvmDir().
bool runtimeListOf(const QJsonArray &jvmFiles, const QString &jvmDir, const std::atomic<bool> &stop,
                   QJsonArray *list)
{
    const QString prefix = normalizeLeadingSlash(jvmDir).trimmed();
    const QString target = normalizeLeadingSlash(desiredJvmDir()).trimmed();
    for (qsizetype i = 0; i < jvmFiles.size(); ++i) {
        if (i % entriesBetweenStopChecks == 0 && stopped(stop))
            return false;
        QJsonObject entry = jvmFiles.at(i).toObject();
        const QString path = normalizeLeadingSlash(entry.value(QLatin1String("path")).toString());
        if (!prefix.isEmpty() && path.startsWith(prefix))
            entry.insert(QLatin1String("path"), target + path.mid(prefix.size()));
        list->append(entry);
    }
    return true;
}

Result refused(Verdict verdict, const QString &problem, const QString &version = QString())
{
    Result result;
    result.verdict = verdict;
    result.problem = problem;
    result.version = version;
    return result;
}

} // namespace

QString desiredJvmDir()
{
    return QStringLiteral("updates/java");
}

bool isAcceptedVersion(const QString &version)
{
    return version == QLatin1String("2.0") || version == QLatin1String("3.0");
}

Result parse(QByteArray body, const Options &options, const std::atomic<bool> &stop)
{
    if (stopped(stop))
        return Result();
    // Parsed, a manifest takes many times its size: one of too many values is refused
    // before it is parsed.
    if (ManifestBounds::valueCount(body, ManifestBounds::maximumValues)
        > ManifestBounds::maximumValues)
        return refused(Verdict::TooLarge,
                       QStringLiteral("more than %1 JSON values")
                               .arg(QString::number(ManifestBounds::maximumValues)));
    if (stopped(stop))
        return Result();
    const QJsonObject manifest = [&body] {
        const QJsonDocument document = QJsonDocument::fromJson(body);
        // The text is not needed once parsed, and is as large as the lists built next.
        body = QByteArray();
        return document.object();
    }();
    // A page that is no manifest (a portal, a maintenance page): another mirror may have
    // the real one.
    const QJsonValue version = manifest.value(QLatin1String("version"));
    if (!version.isString())
        return refused(Verdict::NotAManifest, QString());
    const QJsonArray files = manifest.value(QLatin1String("files")).toArray();
    const QJsonArray jvmFiles = manifest.value(QLatin1String("jvm_files")).toArray();
    const qsizetype entries = files.size() + jvmFiles.size();
    if (entries > ManifestBounds::maximumEntries)
        return refused(Verdict::TooLarge,
                       QStringLiteral("%1 entries, more than %2")
                               .arg(QString::number(entries),
                                    QString::number(ManifestBounds::maximumEntries)));
    if (!isAcceptedVersion(version.toString()))
        return refused(Verdict::UnsupportedVersion, QString(), version.toString());
    if (options.signaturesRequired) {
        const QString problem = strongDigestProblem(manifest);
        if (!problem.isEmpty())
            return refused(Verdict::WeakDigests, problem, version.toString());
    }

    Result result;
    result.version = version.toString();
    result.jvmDir = manifest.value(QLatin1String("jvm_dir")).toString();
    result.jvmZip = manifest.value(QLatin1String("jvm_zip"));
    if (!fileListOf(files, stop, &result.files)
        || !runtimeListOf(jvmFiles, result.jvmDir, stop, &result.runtime) || stopped(stop))
        return Result();
    // An entry that cannot be verified spoils the whole manifest: another mirror may serve
    // a sound one.
    const QString problem = ManifestEntries::manifestProblem(
            result.files, result.runtime, result.jvmZip, options.caseInsensitiveDisk);
    if (!problem.isEmpty())
        return refused(Verdict::Unverifiable, problem, result.version);
    if (stopped(stop))
        return Result();
    result.localPaths = Validator::localPathsOf(result.files, options.filesDir)
                        + Validator::localPathsOf(result.runtime, options.filesDir);
    result.verdict = Verdict::Accepted;
    return result;
}

} // namespace ManifestParse

/*
 * Refuses a manifest whose entries could not be checked or contradict each other, and words the
 * reason for the log. manifestProblem() goes through both lists entry by entry, then the runtime
 * archive, then the paths of all three together, and the first problem ends the run. The path
 * comparison comes last because it reads entries as objects without checking that they are. An
 * empty string means no problem throughout, and no state is kept between calls.
 */
#include "install/manifestentries.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace ManifestEntries {

std::optional<qint64> sizeOf(const QJsonValue &size)
{
    if (!size.isDouble())
        return std::nullopt;
    const double bytes = size.toDouble();
    // Compared as doubles first: converting a value beyond qint64 would be undefined.
    if (!(bytes >= 0.0 && bytes <= double(maxSize)) || std::floor(bytes) != bytes)
        return std::nullopt;
    // Exact by now: 1.5 and -1 were refused above, and so was NaN, which fails both comparisons.
    return qint64(bytes);
}

bool isMd5(const QString &hash)
{
    if (hash.size() != 32)
        return false;
    for (const QChar c : hash) {
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            && !(c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            && !(c >= QLatin1Char('A') && c <= QLatin1Char('F')))
            return false;
    }
    return true;
}

namespace {

QString problemOf(const QJsonValue &value, bool hashRequired)
{
    if (!value.isObject())
        return QStringLiteral("is not an object");
    const QJsonObject entry = value.toObject();
    const QJsonValue hash = entry.value(QLatin1String("hash"));
    // Only an absent hash can be excused; a null or a number reads as an empty string and is
    // refused even where the hash is optional.
    if ((hashRequired || !hash.isUndefined()) && !isMd5(hash.toString()))
        return QStringLiteral("has no hash of 32 hexadecimal digits");
    if (!sizeOf(entry.value(QLatin1String("size"))))
        return QStringLiteral("has no whole size from 0 to 2^53 bytes");
    return QString();
}

} // namespace

QString entryProblem(const QJsonValue &entry)
{
    return problemOf(entry, true);
}

QString runtimeArchiveProblem(const QJsonValue &jvmZip)
{
    return problemOf(jvmZip, false);
}

namespace {

QString pathOf(const QJsonObject &entry)
{
    QString path = entry.value(QLatin1String("path")).toString();
    // One slash goes, so "/a/b" and "a/b" meet under one key; "." and ".." stay as listed.
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

// Compares raw JSON values: a key absent from both is equal, absent from one is a difference, and
// so is a hash in other letter case.
bool sameContent(const QJsonObject &a, const QJsonObject &b)
{
    for (const char *key : {"hash", "size", "sha256"}) {
        if (a.value(QLatin1String(key)) != b.value(QLatin1String(key)))
            return false;
    }
    return true;
}

} // namespace

QString conflictProblem(const QList<QJsonArray> &lists, bool caseInsensitiveDisk)
{
    // Only where each path was first listed is kept: a manifest may list many files.
    struct Place
    {
        qsizetype list;
        qsizetype index;
    };
    qsizetype total = 0;
    for (const QJsonArray &entries : lists)
        total += entries.size();
    QHash<QString, Place> firstListed;
    firstListed.reserve(total);
    for (qsizetype list = 0; list < lists.size(); ++list) {
        const QJsonArray &entries = lists.at(list);
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QJsonObject entry = entries.at(i).toObject();
            const QString path = pathOf(entry);
            const QString key = caseInsensitiveDisk ? path.toCaseFolded() : path;
            const auto earlier = firstListed.constFind(key);
            if (earlier == firstListed.cend()) {
                firstListed.insert(key, Place{list, i});
                continue;
            }
            const QJsonObject first = lists.at(earlier->list).at(earlier->index).toObject();
            const QString firstPath = pathOf(first);
            // Differs only when keys are case folded: "Lib/a" and "lib/a" are then refused even
            // with equal content.
            if (firstPath != path)
                return QStringLiteral("\"%1\" and \"%2\" differ only in case and name one file "
                                      "on this disk")
                        .arg(firstPath, path);
            if (!sameContent(first, entry))
                return QStringLiteral("\"%1\" is listed twice with different content").arg(path);
        }
    }
    return QString();
}

bool diskIgnoresCase()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    return false;
#endif
}

namespace {

// Names the first bad entry by its index from zero, as in "files[3] is not an object".
QString listProblem(const QJsonArray &entries, const QString &name)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString problem = entryProblem(entries.at(i));
        if (!problem.isEmpty())
            return QStringLiteral("%1[%2] %3").arg(name, QString::number(i), problem);
    }
    return QString();
}

} // namespace

QString manifestProblem(const QJsonArray &fileList, const QJsonArray &runtimeList,
                        const QJsonValue &jvmZip, bool caseInsensitiveDisk)
{
    QString problem = listProblem(fileList, QStringLiteral("files"));
    if (problem.isEmpty())
        problem = listProblem(runtimeList, QStringLiteral("jvm_files"));
    // The archive is what an outdated runtime is installed from.
    const bool zipUsed = !jvmZip.isUndefined() || !runtimeList.isEmpty();
    // A runtime list without an archive fails here, since an undefined value is not an object.
    if (problem.isEmpty() && zipUsed) {
        const QString zipProblem = runtimeArchiveProblem(jvmZip);
        if (!zipProblem.isEmpty())
            problem = QStringLiteral("jvm_zip %1").arg(zipProblem);
    }
    // An archive that is also in a list must agree with it, so leaving out its hash conflicts with
    // a listing that has one.
    if (problem.isEmpty())
        problem = conflictProblem(
                {fileList, zipUsed ? QJsonArray{jvmZip} : QJsonArray(), runtimeList},
                caseInsensitiveDisk);
    return problem;
}

} // namespace ManifestEntries

/*
 * Judges a repository tree as it stands on disk, overlaid with any content still to be written.
 * Every file name in filesets/ is sorted into signature, manifest or wrong name; each manifest
 * gets its own content and signature checks, and what it lists is kept. Once the loop is done,
 * those lists are compared with each other and with the files on disk. Findings pile up in one
 * report instead of stopping at the first, except when there is no folder to look at.
 */
#include "repo/repositorychecker.h"

#include "repo/manifestcheck.h"
#include "repo/signaturecheck.h"

#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

struct ListedFiles
{
    QString manifestFile;
    // Holds one digest per path, so two digests for a path can only come from two manifests.
    QHash<QString, QString> md5ByPath;
};

// Platforms served from one tree must agree on every path they share.
QStringList clashes(const QList<ListedFiles> &manifests)
{
    QMap<QString, QStringList> manifestsByPath;
    // A set, so equal digests collapse: two manifests that both list game/a.dat with the same MD5
    // leave size 1 and pass, while different MD5s leave size 2 and are reported.
    QMap<QString, QSet<QString>> digestsByPath;
    for (const ListedFiles &manifest : manifests) {
        for (auto it = manifest.md5ByPath.cbegin(); it != manifest.md5ByPath.cend(); ++it) {
            manifestsByPath[it.key()] << manifest.manifestFile;
            digestsByPath[it.key()] << it.value();
        }
    }
    QStringList problems;
    // Walking a QMap gives the problems in path order, which the QHash of each manifest would not.
    // The message names every manifest that lists the path, including those that agree with each
    // other.
    for (auto it = manifestsByPath.cbegin(); it != manifestsByPath.cend(); ++it) {
        if (digestsByPath.value(it.key()).size() > 1)
            problems << QStringLiteral("%1: %2 list different content for it; platforms whose "
                                       "files differ at one path need an output folder each")
                                .arg(it.key(), it.value().join(QStringLiteral(" and ")));
    }
    return problems;
}

// Files players never download: left over from an earlier build, or put there by hand.
QStringList unlistedFiles(const RepositoryTree &tree, const QList<ListedFiles> &manifests)
{
    QStringList unlisted;
    for (const QString &path : tree.filesOnDisk()) {
        const bool listed
                = std::any_of(manifests.cbegin(), manifests.cend(),
                              [&](const ListedFiles &m) { return m.md5ByPath.contains(path); });
        if (!listed)
            unlisted << path;
    }
    return unlisted;
}

} // namespace

CheckReport checkRepository(const QString &directory, const ProgressReport &progress,
                            const PendingTree &pending, const Minisign::PublicKey *publicKey)
{
    CheckReport report;
    // A missing folder is fine when manifests are pending, because the tree is then still to be
    // made.
    if (!QFileInfo(directory).isDir() && pending.manifests.isEmpty()) {
        report.problems << notAFolder(directory);
        return report;
    }
    const RepositoryTree tree(directory, pending);
    // The two groups capture the OS and the architecture handed to ManifestCheck below.
    static const QRegularExpression manifestName(
            QStringLiteral("^3_(linux|windows|macos)_(64|arm64)\\.txt$"));
    static const QRegularExpression signatureName(
            QStringLiteral("^3_(linux|windows|macos)_(64|arm64)\\.txt\\.minisig$"));
    QList<ListedFiles> checked;
    bool allRead = true; // only then can a file be known to be unlisted
    for (const QString &name : tree.manifestNames()) {
        const QRegularExpressionMatch match = manifestName.match(name);
        if (signatureName.match(name).hasMatch()) {
            // Verified with its manifest, but served like one.
            const QString access = tree.accessProblem(QStringLiteral("filesets/") + name);
            if (!access.isEmpty())
                report.problems << QStringLiteral("filesets/%1: %2").arg(name, access);
            // Skips the name test below, which would refuse the .minisig ending.
            continue;
        }
        if (!match.hasMatch()) {
            report.problems << QStringLiteral("filesets/%1: not a manifest name the starter asks "
                                              "for (3_<linux|windows|macos>_<64|arm64>.txt)")
                                       .arg(name);
            allRead = false;
            continue;
        }
        // File names say "64" where the check is given "x86_64"; "arm64" is the same in both.
        ManifestCheck check(tree, name, match.captured(1),
                            match.captured(2) == QLatin1String("arm64") ? QStringLiteral("arm64")
                                                                        : QStringLiteral("x86_64"),
                            progress);
        check.run();
        report.problems << check.problems;
        report.warnings << check.warnings;
        // A manifest without a summary counts as not read, so its list can't be relied on to tell
        // which files are unlisted.
        if (!check.summary.isEmpty())
            report.summaries << check.summary;
        else
            allRead = false;
        const SignatureCheckReport signature = checkSignedManifest(tree, name, publicKey);
        report.problems << signature.problems;
        if (!signature.summary.isEmpty())
            report.summaries << signature.summary;
        // Added even when the check found problems, so checked is empty only if no file had a
        // proper manifest name.
        checked << ListedFiles{check.manifestFile, check.listed};
    }
    report.problems << clashes(checked);
    // Only a warning, since it affects servers running as another user and not the tree itself.
    const QString enclosing = tree.enclosingFolderProblem();
    if (!enclosing.isEmpty())
        report.warnings << QStringLiteral("%1: %2").arg(directory, enclosing);
    // Otherwise the list stays empty, which then means unknown, not that every file is listed.
    if (allRead)
        report.unlisted = unlistedFiles(tree, checked);
    if (checked.isEmpty())
        report.problems
                << QStringLiteral(
                           "%1: no manifest in filesets/ (expected e.g. filesets/3_linux_64.txt)")
                           .arg(directory);
    return report;
}

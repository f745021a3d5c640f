/*
 * Gathers the reasons a runtime zip would fail players as finished sentences; the list stays empty
 * when none is found. The zip is inspected once and its regular files are mapped by path, then the
 * Java program and each expected path are looked up in that map. An archive that cannot be
 * inspected ends the check with that single problem, because the later lookups would have nothing
 * to go by.
 */
#include "repo/runtimearchivecheck.h"

#include "install/ziparchive.h"
#include "repo/repositoryrules.h"

QStringList runtimeArchiveProblems(const QString &zipFile, const QString &os,
                                   const QHash<QString, QString> &expected)
{
    QStringList problems;
    QList<ZipEntryInfo> entries;
    QString error;
    if (!inspectZipArchive(zipFile, &entries, &error)) {
        problems << (error == QLatin1String("not a zip archive")
                             ? QStringLiteral("is not a zip archive")
                             : QStringLiteral("unsafe or unreadable runtime archive: %1")
                                       .arg(error));
        return problems;
    }
    QHash<QString, ZipEntryInfo> files;
    for (const ZipEntryInfo &entry : std::as_const(entries)) {
        // Folders and symbolic links stay out of the map, so a listed path that is a link in the
        // zip is reported as lacking.
        if (!entry.directory && entry.symlinkTarget.isEmpty())
            files.insert(entry.path, entry);
    }

    const bool windows = os == QLatin1String("windows");
    const QString java = windows ? QStringLiteral("bin/java.exe") : QStringLiteral("bin/java");
    const auto javaEntry = files.constFind(java);
    // Mode 0644 lacks the owner's execute bit 0100 and is shown in octal, padded to four digits.
    // For Windows the mode is not looked at.
    if (javaEntry == files.cend())
        problems << QStringLiteral("holds no \"%1\" at its top level; the runtime must unpack to "
                                   "updates/java/%1")
                            .arg(java);
    // Unpacked with the modes it holds; the runtime's digests cover content only, so players
    // who got a Java they cannot run keep it even after the zip is mended.
    else if (!windows && !(javaEntry->permissions & 0100))
        problems << QStringLiteral("\"bin/java\" is not executable (mode %1); players would get "
                                   "\"Could not start the launcher.\" and keep that runtime until "
                                   "its content changes")
                            .arg(QString::number(javaEntry->permissions, 8)
                                         .rightJustified(4, QLatin1Char('0')));

    // A QHash has no fixed order; sorting the paths keeps the report the same from run to run.
    QStringList listed = expected.keys();
    listed.sort();
    for (const QString &path : std::as_const(listed)) {
        const auto entry = files.constFind(path);
        const QString md5 = expected.value(path);
        if (entry == files.cend())
            problems << QStringLiteral("lacks \"%1\" listed in jvm_files; the starter would "
                                       "reinstall the runtime on every run")
                                .arg(path);
        else if (QString::fromLatin1(entry->md5) != md5 && isLowercaseMd5(md5))
            problems << QStringLiteral("\"%1\" differs from its jvm_files digest; the starter "
                                       "would reinstall the runtime on every run")
                                .arg(path);
    }
    return problems;
}

/*
 * Checks on real folders and links that deleting, writing and unpacking stay inside the files
 * directory. The link cases are tables of layouts: build() creates a layout in a fresh temporary
 * folder, the function under test is called on it, and the result is read back from disk. A file
 * with known content outside the files directory shows whether anything leaked through a link. The
 * last two cases cover staged content, first merged into a folder and then swapped for a runtime
 * that cannot be moved.
 */
#include "app/pathsafety.h"
#include "install/stagedunpacking.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// One layout of links around a files directory "files", with the player's own folder
// "outside" beside it holding "outside/treasure.txt".
struct Layout
{
    // Links to make, "name=target", names relative to the test folder; a target starting
    // with "/" is relative to the test folder, others are the link's own text.
    QStringList links;
    // Folders to create before the links, so that a link can be placed inside one of them.
    QStringList folders;
    // Files to create with the four bytes "game"; missing parent folders are made along the way.
    QStringList files;
};

// Creates the layout under root and returns false at the first step that fails. Folders and files
// come before links, because a link such as "files/java/lib/ext" needs its parent folder to exist.
bool build(const QString &root, const Layout &layout)
{
    if (!QDir().mkpath(root + QStringLiteral("/files"))
        || !QDir().mkpath(root + QStringLiteral("/outside")))
        return false;
    QFile treasure(root + QStringLiteral("/outside/treasure.txt"));
    // Four bytes, the size the removal test expects to find unchanged afterwards.
    if (!treasure.open(QIODevice::WriteOnly) || treasure.write("mine") != 4)
        return false;
    treasure.close();
    for (const QString &folder : layout.folders) {
        if (!QDir().mkpath(root + QLatin1Char('/') + folder))
            return false;
    }
    for (const QString &name : layout.files) {
        QFile file(root + QLatin1Char('/') + name);
        if (!QDir().mkpath(QFileInfo(file).path()) || !file.open(QIODevice::WriteOnly))
            return false;
        file.write("game");
    }
    for (const QString &link : layout.links) {
        // "files/java=/outside" makes the link files/java lead to root + "/outside".
        // "files/jre=../outside" keeps its text as it is, and the system resolves it from the
        // folder the link is in.
        const QString name = link.section(QLatin1Char('='), 0, 0);
        QString target = link.section(QLatin1Char('='), 1);
        if (target.startsWith(QLatin1Char('/')))
            target = root + target;
        // QFile::link() creates a symbolic link on Unix; the first argument is where it leads, the
        // second is the link itself.
        if (!QFile::link(target, root + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

} // namespace

// Lets a Layout be stored in a QVariant, which the data columns and QFETCH need.
Q_DECLARE_METATYPE(Layout)

class tst_PathSafety : public QObject
{
    Q_OBJECT

private slots:
    void removalNeverFollowsALink_data();
    void removalNeverFollowsALink();
    void writesStayInsideOnDisk_data();
    void writesStayInsideOnDisk();
    void stagedContentReplacesFilesAndMergesFolders();
    void runtimeInUseIsNotHalfReplaced();
};

void tst_PathSafety::removalNeverFollowsALink_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QString>("removed"); // relative to the files directory
    QTest::addColumn<bool>("succeeds");
    // True only where the path to remove is itself a link. Links found deeper in a folder are
    // removed without that log line.
    QTest::addColumn<bool>("linkLogged");

    QTest::newRow("plain folder") << Layout{{}, {}, {QStringLiteral("files/a/b/c.txt")}} << "a"
                                  << true << false;
    QTest::newRow("the folder is a link to outside")
            << Layout{{QStringLiteral("files/java=/outside")}, {}, {}} << "java" << true << true;
    // The folder goes together with the link in it, while the folder the link leads to keeps its
    // content.
    QTest::newRow("a link to outside inside the folder")
            << Layout{{QStringLiteral("files/java/lib/ext=/outside")},
                      {QStringLiteral("files/java/lib")},
                      {QStringLiteral("files/java/bin/java")}}
            << "java" << true << false;
    QTest::newRow("a link to a file outside inside the folder")
            << Layout{{QStringLiteral("files/java/t=/outside/treasure.txt")},
                      {QStringLiteral("files/java")},
                      {}}
            << "java" << true << false;
    QTest::newRow("a relative link climbing out")
            << Layout{{QStringLiteral("files/jre=../outside")}, {}, {}} << "jre" << true << true;
    // The path looks as if it were inside, but updates leads to outside, so the file meant is the
    // player's own treasure.txt.
    QTest::newRow("its parent is a link to outside")
            << Layout{{QStringLiteral("files/updates=/outside")}, {}, {}} << "updates/treasure.txt"
            << false << false;
    // From files/a, "../.." is the test folder, so a/l/outside is the player's folder reached by a
    // detour.
    QTest::newRow("reached through a link that climbs out")
            << Layout{{QStringLiteral("files/a/l=../..")}, {QStringLiteral("files/a")}, {}}
            << "a/l/outside" << false << false;
    // Content below the files directory may be removed, but not the directory itself.
    QTest::newRow("the files directory itself") << Layout{} << "." << false << false;
}

void tst_PathSafety::removalNeverFollowsALink()
{
    QFETCH(Layout, layout);
    QFETCH(QString, removed);
    QFETCH(bool, succeeds);
    QFETCH(bool, linkLogged);
    // Rows without links run on every system; only the others depend on links being available.
    if (!layout.links.isEmpty())
        SKIP_WITHOUT_SYMBOLIC_LINKS();

    QTemporaryDir dir;
    QVERIFY(build(dir.path(), layout));
    const QString filesDir = dir.path() + QStringLiteral("/files/");
    const QString path = filesDir + removed;
    // Created before the removal, so that it records the lines logged by it.
    LogRecorder log;

    QCOMPARE(PathSafety::removeTree(path, filesDir), succeeds);
    // Holds for every row, whether the removal succeeds or is refused.
    QCOMPARE(QFile(dir.filePath(QStringLiteral("outside/treasure.txt"))).size(), qint64(4));
    QVERIFY(QDir(filesDir).exists());
    // exists() follows links and returns false for one that leads nowhere, so isSymLink() is asked
    // as well to notice a link left behind.
    if (succeeds)
        QVERIFY(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink());
    const QStringList linkLines = log.linesContaining(QStringLiteral("[Files] Removing the link"));
    QCOMPARE(linkLines.size(), linkLogged ? 1 : 0);
    if (linkLogged)
        QVERIFY2(linkLines.first().contains(QDir::cleanPath(path)), qPrintable(linkLines.first()));
    // A refusal has to be logged exactly once. The row for the files directory itself is left out
    // of this check.
    if (!succeeds && removed != QLatin1String("."))
        QCOMPARE(log.linesContaining(QStringLiteral("[Files] Not removing")).size(), 1);
}

void tst_PathSafety::writesStayInsideOnDisk_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("writtenAt"); // relative to the files directory; empty: refused

    QTest::newRow("plain") << Layout{} << "a/b/x.txt"
                           << "a/b/x.txt";
    // "a/./b/../x.txt" becomes "a/x.txt" by its text alone; none of these folders exists yet.
    QTest::newRow("dot segments resolved as text") << Layout{} << "a/./b/../x.txt"
                                                   << "a/x.txt";
    QTest::newRow("climbing out as text") << Layout{} << "../x.txt"
                                          << "";
    // "a/.." comes down to the files directory, which is no place for a file.
    QTest::newRow("the files directory itself") << Layout{} << "a/.."
                                                << "";
    // The system would resolve ".." after the link, into the test folder.
    QTest::newRow("dot-dot after a link that climbs out")
            << Layout{{QStringLiteral("files/a/b/l=../..")}, {QStringLiteral("files/a/b")}, {}}
            << "a/b/l/../x.txt"
            << "a/b/x.txt";
    // From files/a/b, "../../.." is the test folder, one level above the files directory, so x.txt
    // would land outside.
    QTest::newRow("through a link that climbs out")
            << Layout{{QStringLiteral("files/a/b/l=../../..")}, {QStringLiteral("files/a/b")}, {}}
            << "a/b/l/x.txt"
            << "";
    QTest::newRow("existing folder linked outside")
            << Layout{{QStringLiteral("files/mods=/outside")}, {}, {}} << "mods/x.txt"
            << "";
    // new and deep do not exist yet, so it is the nearest existing folder, mods, that shows where
    // the path really leads.
    QTest::newRow("missing folders below a link to outside")
            << Layout{{QStringLiteral("files/mods=/outside")}, {}, {}} << "mods/new/deep/x.txt"
            << "";
    // A link that stays inside is allowed, and the returned path keeps its name: mods/x.txt, not
    // elsewhere/x.txt.
    QTest::newRow("a link to a folder inside")
            << Layout{{QStringLiteral("files/mods=/files/elsewhere")},
                      {QStringLiteral("files/elsewhere")},
                      {}}
            << "mods/x.txt"
            << "mods/x.txt";
    QTest::newRow("a link to a file outside is replaced, not written through")
            << Layout{{QStringLiteral("files/t.txt=/outside/treasure.txt")}, {}, {}} << "t.txt"
            << "t.txt";
}

void tst_PathSafety::writesStayInsideOnDisk()
{
    QFETCH(Layout, layout);
    QFETCH(QString, relativePath);
    QFETCH(QString, writtenAt);
    if (!layout.links.isEmpty())
        SKIP_WITHOUT_SYMBOLIC_LINKS();

    QTemporaryDir dir;
    QVERIFY(build(dir.path(), layout));
    const QString filesDir = dir.path() + QStringLiteral("/files/");
    // An empty column means refusal. Without this distinction, the files directory itself would be
    // the expected path.
    const QString expected = writtenAt.isEmpty() ? QString() : filesDir + writtenAt;
    QCOMPARE(PathSafety::writablePath(filesDir, relativePath), expected);
    // The second half makes a link of its own, so it is left out where links do not work, even for
    // rows without any.
    if (!symbolicLinksWork())
        return;
    // The files directory reached through a link of its own is the same directory.
    const QString linkedFilesDir = dir.path() + QStringLiteral("/linked-files/");
    QVERIFY(QFile::link(dir.path() + QStringLiteral("/files"),
                        dir.path() + QStringLiteral("/linked-files")));
    // The answer has to begin with the directory as the caller named it, not with the folder its
    // link resolves to.
    QCOMPARE(PathSafety::writablePath(linkedFilesDir, relativePath),
             writtenAt.isEmpty() ? QString() : linkedFilesDir + writtenAt);
}

void tst_PathSafety::stagedContentReplacesFilesAndMergesFolders()
{
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    QTemporaryDir dir;
    const QString filesDir = dir.path() + QStringLiteral("/files/");
    // mods starts with a file that will be replaced, a file the new content does not have, and a
    // link to the folder kept.
    QVERIFY(build(dir.path(), Layout{{QStringLiteral("files/mods/linked=/files/kept")},
                                     {QStringLiteral("files/kept")},
                                     {QStringLiteral("files/mods/old.txt"),
                                      QStringLiteral("files/mods/a.txt")}}));
    const QString mods = filesDir + QStringLiteral("mods");
    const QString staging = StagedUnpacking::createStagingFolder(mods);
    QVERIFY(!staging.isEmpty());
    QVERIFY(QFileInfo(staging).fileName().startsWith(StagedUnpacking::stagingPrefix()));
    // One file for each way of merging: over an existing file, into a folder that is new, and into
    // a folder that is a link at the destination. In the staging folder, linked is an ordinary
    // folder.
    for (const QString &name :
         {QStringLiteral("a.txt"), QStringLiteral("sub/b.txt"), QStringLiteral("linked/c.txt")}) {
        QFile file(staging + QLatin1Char('/') + name);
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Three bytes against the four of "game", so the sizes checked below tell new content from
        // old. The file is closed at the end of each round, before the merge.
        file.write("new");
    }

    QString error;
    QVERIFY2(StagedUnpacking::mergeInto(staging, mods, filesDir, &error), qPrintable(error));
    // The merge leaves no staging folder behind.
    QVERIFY(!QFileInfo::exists(staging));
    // a.txt has the new size and old.txt the old one: merging replaces what it brings and leaves
    // everything else in the folder alone.
    QCOMPARE(QFile(mods + QStringLiteral("/a.txt")).size(), qint64(3));
    QCOMPARE(QFile(mods + QStringLiteral("/old.txt")).size(), qint64(4));
    QCOMPARE(QFile(mods + QStringLiteral("/sub/b.txt")).size(), qint64(3));
    // A folder the player linked inside keeps its link; the content goes where it leads.
    QVERIFY(QFileInfo(mods + QStringLiteral("/linked")).isSymLink());
    QCOMPARE(QFile(filesDir + QStringLiteral("kept/c.txt")).size(), qint64(3));
}

// A folder that cannot be moved away, as Windows keeps a running program's, is left whole.
void tst_PathSafety::runtimeInUseIsNotHalfReplaced()
{
#ifdef Q_OS_UNIX
    // Root may write to a folder whatever its permissions say, so the obstacle set up below would
    // not hold.
    if (::geteuid() == 0)
        QSKIP("permissions do not bind root");
#else
    QSKIP("made with Unix permissions here; Wine moves folders with open files");
#endif
    QTemporaryDir dir;
    const QString filesDir = dir.path() + QStringLiteral("/files/");
    QVERIFY(build(dir.path(), Layout{{},
                                     {QStringLiteral("files/staged/bin")},
                                     {QStringLiteral("files/updates/java/bin/java"),
                                      QStringLiteral("files/updates/java/lib/modules")}}));
    const QString updates = filesDir + QStringLiteral("updates");
    // Renaming an entry needs write permission on the folder that contains it. Without it on
    // updates, java cannot be moved aside, though everything in it can still be read.
    QFile(updates).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QString error;
    const StagedUnpacking::Swap swap
            = StagedUnpacking::swapInto(filesDir + QStringLiteral("staged"),
                                        updates + QStringLiteral("/java"), filesDir, &error);
    // Given back before the checks. A failing check leaves the function at once, and the temporary
    // folder could then not be removed.
    QFile(updates).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
    // The caller is told that the old runtime could not be moved, and gets an error text with it.
    QCOMPARE(swap, StagedUnpacking::Swap::OldInUse);
    QVERIFY(!error.isEmpty());
    // Both old files are still in place, from two different folders of the runtime, so it was not
    // taken apart halfway.
    QVERIFY(QFile::exists(updates + QStringLiteral("/java/bin/java")));
    QVERIFY(QFile::exists(updates + QStringLiteral("/java/lib/modules")));
}

QTEST_GUILESS_MAIN(tst_PathSafety)
#include "tst_pathsafety.moc"

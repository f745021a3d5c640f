/*
 * Pins down how repository addresses are joined, split, listed and named, how a speed is written
 * for the log, and that a new Downloader does nothing until it has work. Most tests are
 * table-driven: a _data slot fills the rows and the slot of the same name compares each with one
 * call. No request is sent; the manifest request is only built and its address read. The
 * repository in use is a global, so a test that changes it must put it back.
 */
#include "app/configuration.h"
#include "engine/downloader.h"
#include "engine/repositoryurls.h"
#include "engine/speedlog.h"

#include "testsupport.h"

#include <QNetworkRequest>
#include <QSignalSpy>
#include <QtTest>

class tst_RepositoryUrls : public QObject
{
    Q_OBJECT

private slots:
    void appendUrlPath_data();
    void appendUrlPath();
    void normalizeLeadingSlash_data();
    void normalizeLeadingSlash();
    void relativeUrlPath_data();
    void relativeUrlPath();
    void manifestPathFor_data();
    void manifestPathFor();
    void manifestRequestDrawsAFreshStamp();
    void replyRepositoryFallsBackToCurrent();
    void mirrorRepositoriesFrom_data();
    void mirrorRepositoriesFrom();
    void mirrorDisplayNames();
    void prependRetryUrlPutsItFirst();
    void speedForLog_data();
    void speedForLog();
    void freshDownloaderIsIdle();
};

void tst_RepositoryUrls::appendUrlPath_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("joined");
    QTest::newRow("plain") << "https://a.example/"
                           << "x/y.jar"
                           << "https://a.example/x/y.jar";
    QTest::newRow("double slashes") << "https://a.example//"
                                    << "//x"
                                    << "https://a.example/x";
    QTest::newRow("base without slash") << "https://a.example/r"
                                        << "x"
                                        << "https://a.example/r/x";
    QTest::newRow("empty path") << "https://a.example/"
                                << ""
                                << "https://a.example/";
    QTest::newRow("empty base") << ""
                                << "x/y"
                                << "/x/y";
    QTest::newRow("both empty") << ""
                                << ""
                                << "/";
}

void tst_RepositoryUrls::appendUrlPath()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, joined);
    // The leading :: is needed because the test slot has the same name. Without it the call would
    // find the slot, which takes no arguments, and fail to compile.
    QCOMPARE(::appendUrlPath(base, path), joined);
}

// At most one slash is removed, so "//a" becomes "/a" and not "a". Text without a leading slash
// comes back unchanged.
void tst_RepositoryUrls::normalizeLeadingSlash_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("one slash") << "/a/b"
                               << "a/b";
    QTest::newRow("two slashes keep one") << "//a"
                                          << "/a";
    QTest::newRow("no slash") << "a/b"
                              << "a/b";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_RepositoryUrls::normalizeLeadingSlash()
{
    QFETCH(QString, text);
    QFETCH(QString, normalized);
    QCOMPARE(::normalizeLeadingSlash(text), normalized);
}

void tst_RepositoryUrls::relativeUrlPath_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("relative");
    QTest::newRow("under base") << "https://a.example/r/x/y.jar"
                                << "https://a.example/r/"
                                << "x/y.jar";
    QTest::newRow("base without final slash") << "https://a.example/r/x"
                                              << "https://a.example/r"
                                              << "x";
    QTest::newRow("empty base") << "/x/y"
                                << ""
                                << "x/y";
    QTest::newRow("another mirror comes back whole") << "https://b.example/x"
                                                     << "https://a.example/"
                                                     << "https://b.example/x";
    QTest::newRow("case-sensitive base") << "https://A.example/x"
                                         << "https://a.example/"
                                         << "https://A.example/x";
}

void tst_RepositoryUrls::relativeUrlPath()
{
    QFETCH(QString, url);
    QFETCH(QString, base);
    QFETCH(QString, relative);
    QCOMPARE(::relativeUrlPath(url, base), relative);
}

// Only the exact text "arm64" selects the arm64 manifest. Any other cpu tried here gives 64,
// including "i386" and "ARM64". The number passed in, 42, becomes the query "?_=42".
void tst_RepositoryUrls::manifestPathFor_data()
{
    QTest::addColumn<QString>("os");
    QTest::addColumn<QString>("cpu");
    QTest::addColumn<QString>("path");
    QTest::newRow("linux x86_64") << "linux"
                                  << "x86_64"
                                  << "filesets/3_linux_64.txt?_=42";
    QTest::newRow("windows arm64") << "windows"
                                   << "arm64"
                                   << "filesets/3_windows_arm64.txt?_=42";
    QTest::newRow("macos arm64") << "macos"
                                 << "arm64"
                                 << "filesets/3_macos_arm64.txt?_=42";
    QTest::newRow("32-bit x86 counts as 64") << "windows"
                                             << "i386"
                                             << "filesets/3_windows_64.txt?_=42";
    QTest::newRow("arm64 in capitals is not arm64") << "linux"
                                                    << "ARM64"
                                                    << "filesets/3_linux_64.txt?_=42";
}

void tst_RepositoryUrls::manifestPathFor()
{
    QFETCH(QString, os);
    QFETCH(QString, cpu);
    QFETCH(QString, path);
    QCOMPARE(::manifestPathFor(os, cpu, 42), path);
}

void tst_RepositoryUrls::manifestRequestDrawsAFreshStamp()
{
    // The reserve address is set so that the prefix check below shows the request following
    // currentRepository and not a fixed address.
    currentRepository = FILES_REPOSITORY_RESERVE;
    const QString first = makeManifestRequest().url().toString();
    const QString second = makeManifestRequest().url().toString();
    // Put back before the first check, because a failing QVERIFY returns at once and would leave
    // the reserve address set for later tests.
    currentRepository = FILES_REPOSITORY_PRIMARY;

    const QString prefix
            = FILES_REPOSITORY_RESERVE + manifestPathForThisMachine() + QStringLiteral("?_=");
    QVERIFY2(first.startsWith(prefix), qPrintable(first));
    QVERIFY2(second.startsWith(prefix), qPrintable(second));
    bool ok = false;
    first.mid(prefix.size()).toUInt(&ok);
    QVERIFY(ok);
    // The stamp must be a plain decimal number that fits an unsigned int. A leading zero is
    // allowed only for zero itself: "?_=0" passes, "?_=07" does not.
    QVERIFY(!first.mid(prefix.size()).startsWith(QLatin1Char('0'))
            || first.endsWith(QLatin1String("=0")));
    // Both share the prefix, so a difference can only come from the stamp.
    QVERIFY(first != second);
}

// With no reply to take an address from, the repository in use is the answer.
void tst_RepositoryUrls::replyRepositoryFallsBackToCurrent()
{
    QCOMPARE(replyRepository(nullptr), currentRepository);
}

void tst_RepositoryUrls::mirrorRepositoriesFrom_data()
{
    QTest::addColumn<QString>("primary");
    QTest::addColumn<QString>("reserve");
    QTest::addColumn<QString>("backup");
    QTest::addColumn<QStringList>("mirrors");
    const QString a = QStringLiteral("https://a.example/");
    const QString b = QStringLiteral("https://b.example/");
    const QString c = QStringLiteral("https://c.example/");
    QTest::newRow("three") << a << b << c << QStringList{a, b, c};
    QTest::newRow("all equal") << a << a << a << QStringList{a};
    QTest::newRow("blank reserve") << a << QStringLiteral("  ") << c << QStringList{a, c};
    QTest::newRow("all blank") << QString() << QString() << QString() << QStringList{};
    QTest::newRow("untrimmed kept as is") << QStringLiteral(" https://a.example/") << a << a
                                          << QStringList{QStringLiteral(" https://a.example/"), a};
    QTest::newRow("case differs") << a << QStringLiteral("https://A.example/") << a
                                  << QStringList{a, QStringLiteral("https://A.example/")};
}

void tst_RepositoryUrls::mirrorRepositoriesFrom()
{
    QFETCH(QString, primary);
    QFETCH(QString, reserve);
    QFETCH(QString, backup);
    QFETCH(QStringList, mirrors);
    QCOMPARE(::mirrorRepositoriesFrom(primary, reserve, backup), mirrors);
}

// The three configured addresses must differ, since each has to give its own name. An unknown or
// empty address is called "Other".
void tst_RepositoryUrls::mirrorDisplayNames()
{
    QCOMPARE(downloadMirrorRepositories(),
             (QStringList{FILES_REPOSITORY_PRIMARY, FILES_REPOSITORY_RESERVE,
                          FILES_REPOSITORY_BACKUP}));
    QCOMPARE(mirrorDisplayName(FILES_REPOSITORY_PRIMARY), QStringLiteral("Primary"));
    QCOMPARE(mirrorDisplayName(FILES_REPOSITORY_RESERVE), QStringLiteral("Reserve"));
    QCOMPARE(mirrorDisplayName(FILES_REPOSITORY_BACKUP), QStringLiteral("Backup"));
    QCOMPARE(mirrorDisplayName(QStringLiteral("https://elsewhere.example/")),
             QStringLiteral("Other"));
    QCOMPARE(mirrorDisplayName(QString()), QStringLiteral("Other"));
}

// The retried address goes ahead of those waiting, whose order stays the same.
void tst_RepositoryUrls::prependRetryUrlPutsItFirst()
{
    QQueue<QUrl> queue;
    queue << QUrl(QStringLiteral("https://a.example/1"))
          << QUrl(QStringLiteral("https://a.example/2"));
    prependRetryUrl(queue, QUrl(QStringLiteral("https://a.example/0")));
    QCOMPARE(queue, (QQueue<QUrl>() << QUrl(QStringLiteral("https://a.example/0"))
                                    << QUrl(QStringLiteral("https://a.example/1"))
                                    << QUrl(QStringLiteral("https://a.example/2"))));
}

// Bytes are divided by 1024 and shown with one decimal: 512000 gives "500.0", and 1075, about
// 1.0498, gives "1.0". The qint64 casts are needed because Qt Test requires a value's type to
// match its column.
void tst_RepositoryUrls::speedForLog_data()
{
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<QString>("text");
    QTest::newRow("threshold") << qint64(512000) << "500.0";
    QTest::newRow("1.5") << qint64(1536) << "1.5";
    QTest::newRow("zero") << qint64(0) << "0.0";
    QTest::newRow("rounds") << qint64(1075) << "1.0";
}

void tst_RepositoryUrls::speedForLog()
{
    QFETCH(qint64, bytesPerSecond);
    QFETCH(QString, text);
    QCOMPARE(::speedForLog(bytesPerSecond), text);
}

void tst_RepositoryUrls::freshDownloaderIsIdle()
{
    Downloader downloader;
    // The spies are connected before the calls below, so a signal from either call would be
    // counted.
    QSignalSpy status(&downloader, &Downloader::onStatusChanged);
    QSignalSpy details(&downloader, &Downloader::onDownloadDetailsChanged);
    QCOMPARE(downloader.status, DownloadStatus::Finished);
    QVERIFY(downloader.downloadQueue.isEmpty());
    QCOMPARE(downloader.currentReply, nullptr);
    QCOMPARE(downloader.totalBytes, 0);
    QCOMPARE(downloader.downloadedBytes, 0);
    QCOMPARE(downloader.transfer.requestBytes(), 0);
    QVERIFY(!downloader.speedWindowTimer.isValid());
    QVERIFY(!downloader.transfer.watching());

    // An empty queue ends the batch quietly.
    downloader.downloadNextFile();
    QCOMPARE(downloader.currentReply, nullptr);
    // No reply: nothing to abort, nothing logged.
    downloader.abortCurrentRequest(QStringLiteral("request-timeout"));
    // Delivers events already posted, so a signal put off to the event loop would be counted too.
    QCoreApplication::processEvents();
    QCOMPARE(status.count(), 0);
    QCOMPARE(details.count(), 0);

    // The method offset skips what is inherited from QObject, and moc lists signals first, in the
    // order declared. These checks therefore fix the order of the first four signals: moving one,
    // or putting a new one among them, fails here.
    const QMetaObject *meta = downloader.metaObject();
    const int offset = meta->methodOffset();
    QCOMPARE(meta->method(offset + 0).name(), QByteArray("onStatusChanged"));
    QCOMPARE(meta->method(offset + 1).name(), QByteArray("onProgressChanged"));
    QCOMPARE(meta->method(offset + 2).name(), QByteArray("onDownloadDetailsChanged"));
    QCOMPARE(meta->method(offset + 3).name(), QByteArray("onFilesReceived"));
}

QTEST_GUILESS_MAIN(tst_RepositoryUrls)
#include "tst_repositoryurls.moc"

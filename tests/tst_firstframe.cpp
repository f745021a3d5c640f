#include "app/fontsetupahead.h"
#include "app/repositorytrust.h"
#include "testsupport.h"
#include "ui/firstframe.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

namespace {

// Notes the first paint of a widget in the log, where it is ordered against the engine's lines.
class PaintNote : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            qDebug().noquote() << QStringLiteral("[Test] painted ") + watched->objectName();
        }
        return false;
    }
    bool painted = false;
};

const QString manifestRequest = QStringLiteral("[Network] manifest request GET");

} // namespace

// A build without a compiled-in CA, as for repositories with public certificates: nothing
// holds the first request but the first frame. No mirror listens; only the order counts.
class tst_FirstFrame : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstRequestFollowsTheFirstFrame();
    void goneWindowRunsNothing();
    void windowNeverExposedStillRunsTheWork();
    void fontconfigIsSetUpAheadWhereQtUsesIt();

private:
    TemporaryHome home;
    BoxRecorder boxes;
};

void tst_FirstFrame::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void tst_FirstFrame::firstRequestFollowsTheFirstFrame()
{
    LogRecorder log;
    PaintNote note;
    // As the program starts.
    RepositoryTrust::defer();
    MainWindow window;
    auto *status = window.findChild<QLabel *>(QStringLiteral("statusLabel"));
    status->installEventFilter(&note);
    // The first frame reads as if the request were out already.
    QCOMPARE(status->text(), QStringLiteral("Checking for updates…"));
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("detailsLabel"))->text(),
             QStringLiteral("Status: checking  |  Speed: waiting"));
    window.show();
    FirstFrame::whenShown(&window, [] { RepositoryTrust::load(); });
    QCOMPARE(log.indexOf(manifestRequest), -1);

    QTRY_VERIFY(log.indexOf(manifestRequest) >= 0);
    const int painted = log.indexOf(QStringLiteral("[Test] painted statusLabel"));
    QVERIFY(painted >= 0);
    QVERIFY(painted < log.indexOf(manifestRequest));
    QVERIFY(RepositoryTrust::isReady());
}

void tst_FirstFrame::goneWindowRunsNothing()
{
    QStringList ran;
    auto gone = std::make_unique<QWidget>();
    QWidget kept;
    for (QWidget *window : {gone.get(), &kept}) {
        window->resize(100, 100);
        window->show();
    }
    FirstFrame::whenShown(gone.get(), [&ran] { ran << QStringLiteral("gone"); });
    FirstFrame::whenShown(&kept, [&ran] { ran << QStringLiteral("kept"); });
    gone.reset();
    QTRY_COMPARE(ran, QStringList{QStringLiteral("kept")});
}

// A window that cannot be created or is never exposed (Wine without a usable display, a
// start minimised) must not hold the update for ever.
void tst_FirstFrame::windowNeverExposedStillRunsTheWork()
{
    LogRecorder log;
    QStringList ran;
    QWidget hidden;
    hidden.resize(100, 100);
    FirstFrame::whenShown(&hidden, [&ran] { ran << QStringLiteral("ran"); });
    QTRY_COMPARE_WITH_TIMEOUT(ran, QStringList{QStringLiteral("ran")}, 10000);
    QVERIFY(log.indexOf(QStringLiteral("[UI] The window was not shown within ")) >= 0);
}

// The set-up finds the fontconfig Qt's libraries loaded, and only there.
void tst_FirstFrame::fontconfigIsSetUpAheadWhereQtUsesIt()
{
    FontSetUpAhead ahead;
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    QVERIFY2(ahead.wait(), "fontconfig, which Qt's libraries load here, was not set up");
#else
    QVERIFY(!ahead.wait());
#endif
    // Waiting again changes nothing.
    QCOMPARE(ahead.wait(), ahead.wait());
}

QTEST_MAIN(tst_FirstFrame)
#include "tst_firstframe.moc"

/*
 * Examines the main window by calling its slots directly and reading its widgets, while a local
 * mirror holds back the manifest so that the window stays in its checking state. Most cases build
 * the window with makeWindow(), send it a report by slot name, let settle() wait for the delayed
 * drawing and compare texts, sizes or the bar. A new temporary home and box recorder surround each
 * case, and cleanup() destroys the window before them. Other cases look at the byte formatter, the
 * translations, the embedded resources and the real message box.
 */
#include "app/configuration.h"
#include "app/qtcatalogue.h"
#include "app/tools.h"
#include "testmirror.h"
#include "testsupport.h"
#include "ui/mainwindow.h"
#include "ui/textformat.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

namespace {

// Finds a descendant by object name and type. The result is null when no widget fits both, so
// renaming a widget in the form means changing these tests as well.
template<typename T>
T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}

// Reports reach the widgets at most about 30 times a second; waits until the last is shown.
void settle(QWidget *window)
{
    // The timer runs while a report is waiting to be drawn; once it is idle, the widgets show the
    // last one. A failed check here leaves settle() but not the test that called it.
    const auto *timer = window->findChild<QTimer *>(QStringLiteral("presentationTimer"));
    QVERIFY(timer);
    QTRY_VERIFY(!timer->isActive());
}

} // namespace

class tst_Window : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void formatBytes_data();
    void formatBytes();
    void catalogueTranslatesEveryMessage();
    void embeddedFontRegistersInter18pt();
    void widgetTree();
    void progressBarStyleSheet_data();
    void progressBarStyleSheet();
    void firstFrameReadsChecking();
    void detailsLine_data();
    void detailsLine();
    void progressBar_data();
    void progressBar();
    void statusLine_data();
    void statusLine();
    void statusLineIsElidedToLabelWidth();
    void finishedEmptiesStatusAndStartsLauncher();
    void russianWindow();
    void russianBoxButtons();
    void buttonsActOnPress();
    void buttonsNeverTakeFocus();
    void missingFontKeepsTheFormFonts();
    void closeButtonEndsALongCheckAtOnce();
    void burstOfReportsShowsItsLastState();
    void mirrorTextsAreCutAndFlattened_data();
    void mirrorTextsAreCutAndFlattened();
    void boxesShowPlainText();

private:
    void makeWindow();
    QString details(DownloadDetailState state, qint64 speed, qint64 downloaded, qint64 total);

    TestRepository repository{TEST_PORT_BASE};
    std::unique_ptr<TemporaryHome> home;
    std::unique_ptr<BoxRecorder> boxes;
    // Declared last, so the window is also the first member to go if the object is destroyed, the
    // same order as in cleanup().
    std::unique_ptr<MainWindow> window;
};

void tst_Window::initTestCase()
{
    Tools::trustRepositoryCertificates();
    QVERIFY(repository.listen());
    // The manifest never arrives: the window stays in its checking state while it is examined.
    PathRule silent;
    // Ten minutes, longer than the five that QtTest allows a test function by default.
    silent.delayMs = 600000;
    repository.primary.setRule(manifestPathForThisMachine(), silent);
    // Several cases close or hide the window, and Qt would otherwise ask the application to quit
    // when the last one goes.
    QApplication::setQuitOnLastWindowClosed(false);
}

void tst_Window::init()
{
    home = std::make_unique<TemporaryHome>();
    // Recording the boxes keeps a modal dialog from blocking the run with nobody there to close
    // it.
    boxes = std::make_unique<BoxRecorder>();
}

void tst_Window::cleanup()
{
    // The window goes first because its download run may still use the home and report through the
    // box recorder.
    window.reset();
    boxes.reset();
    home.reset();
}

// Not part of init(), because some cases have to install a translator, remove the font or write
// files before the window is constructed.
void tst_Window::makeWindow()
{
    window = std::make_unique<MainWindow>();
}

void tst_Window::formatBytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // Negative counts are shown as zero.
    QTest::newRow("negative") << qint64(-5) << "0 B";
    QTest::newRow("zero") << qint64(0) << "0 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.00 KB";
    // Values under 10 get two decimals: 1536 / 1024 = 1.50. From 10 on there is one: 10240 / 1024
    // = 10.0.
    QTest::newRow("1536") << qint64(1536) << "1.50 KB";
    QTest::newRow("10240") << qint64(10240) << "10.0 KB";
    // One byte short of 1 MB. The unit is chosen before rounding, so 1023.999 KB is shown as
    // 1024.0 KB and does not move up to 1.00 MB.
    QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
    // The number of decimals is chosen before rounding too: 9.9999999 is still below 10, gets two
    // decimals and reads 10.00.
    QTest::newRow("10485759") << qint64(10485759) << "10.00 MB";
    QTest::newRow("5 GB") << qint64(5368709120) << "5.00 GB";
    // GB is the largest unit, so larger numbers grow inside it.
    QTest::newRow("2048 GB") << qint64(2199023255552) << "2048.0 GB";
}

void tst_Window::formatBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    // The leading :: is needed because this slot has the same name and hides the free function.
    QCOMPARE(::formatBytes(bytes), text);
}

void tst_Window::catalogueTranslatesEveryMessage()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/translations/starter_ru.qm")));
    QCOMPARE(translator.language(), QStringLiteral("ru_RU"));

    QFile table(QFINDTESTDATA("data/catalogue_ru.tsv"));
    QVERIFY(table.open(QIODevice::ReadOnly | QIODevice::Text));
    int pairs = 0;
    for (const QString &line :
         QString::fromUtf8(table.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        QStringList fields = line.split(QLatin1Char('\t'));
        // A line holds context, source text and translation, separated by tabs. Lines starting
        // with # are comments.
        QCOMPARE(fields.size(), 3);
        // A real line break would end the table line, so the table spells it as a backslash and an
        // n. It is turned back after the split.
        for (QString &field : fields)
            field.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        const QByteArray context = fields[0].toUtf8();
        const QByteArray source = fields[1].toUtf8();
        QCOMPARE(translator.translate(context.constData(), source.constData()), fields[2]);
        ++pairs;
    }
    // Guards against a table that is cut short or empty, which the loop alone would pass. Adding
    // or removing a message means changing this number along with the table.
    QCOMPARE(pairs, 57);

    // Lookups need the exact source and context. The first has three dots where the message has an
    // ellipsis character; the second has the right text under the wrong context.
    QVERIFY(translator.translate("MainWindow", "Checking for updates...").isEmpty());
    QVERIFY(translator.translate("Downloader", "Checking for updates…").isEmpty());
    // A missing message would give an empty string, so this shows that the entry exists although
    // its translation equals the source.
    QCOMPARE(translator.translate("MainWindow", "Starter"), QStringLiteral("Starter"));
}

void tst_Window::embeddedFontRegistersInter18pt()
{
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/Inter_18pt-Regular.ttf"));
    // addApplicationFont() returns -1 when the font cannot be loaded.
    QVERIFY(id >= 0);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    QCOMPARE(families.value(0), QStringLiteral("Inter 18pt"));
    QVERIFY(QFontDatabase::styles(QStringLiteral("Inter 18pt"))
                    .contains(QStringLiteral("Regular")));
    QCOMPARE(QFontDatabase::weight(QStringLiteral("Inter 18pt"), QStringLiteral("Regular")), 400);
    QFile file(QStringLiteral(":/Inter_18pt-Regular.ttf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The length is passed because the bytes begin with a zero, where a plain C string would
    // already end.
    QCOMPARE(file.read(4), QByteArray("\x00\x01\x00\x00", 4)); // TrueType outlines
}

void tst_Window::widgetTree()
{
    makeWindow();
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->size(), QSize(820, 199));
    QCOMPARE(window->windowTitle(), APPLICATION_NAME);

    auto *central = child<QWidget>(window.get(), "centralWidget");
    auto *textImg = child<QFrame>(window.get(), "textImg");
    auto *bgImage = child<QFrame>(window.get(), "bgImage");
    QVERIFY(central && textImg && bgImage);
    QCOMPARE(window->centralWidget(), central);
    QCOMPARE(textImg->parentWidget(), central);
    QCOMPARE(bgImage->parentWidget(), textImg);
    QCOMPARE(textImg->geometry(), QRect(0, 0, 820, 199));
    QCOMPARE(bgImage->geometry(), QRect(0, 0, 820, 199));
    QCOMPARE(textImg->frameShape(), QFrame::NoFrame);
    QCOMPARE(bgImage->lineWidth(), 0);
    QCOMPARE(bgImage->styleSheet(),
             QStringLiteral("QFrame#bgImage {\n       border-image: url(:/header.png) 0 0 0 0 "
                            "stretch stretch;\n}"));

    // Stacking: siblings in creation order, later ones on top.
    QStringList stacking;
    // Qt keeps child widgets in stacking order, and raise() or lower() would move them in this
    // list, so it checks what covers what.
    for (QObject *object : bgImage->children())
        stacking << object->objectName();
    QCOMPARE(stacking, (QStringList{QStringLiteral("progressBar"), QStringLiteral("statusLabel"),
                                    QStringLiteral("detailsLabel"), QStringLiteral("pushButton"),
                                    QStringLiteral("pushButton_2")}));

    auto *bar = child<QProgressBar>(window.get(), "progressBar");
    QCOMPARE(bar->geometry(), QRect(32, 110, 736, 24));
    QCOMPARE(bar->value(), 10);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QVERIFY(!bar->isTextVisible());
    // An empty middle colour gives a gradient of two stops. The "1" and "0" are its end point, so
    // it runs from left to right.
    QCOMPARE(bar->styleSheet(),
             MainWindow::progressBarStyleSheet(QStringLiteral("#FF5F6D"), QString(),
                                               QStringLiteral("#FFC371"), QStringLiteral("1"),
                                               QStringLiteral("0")));

    auto *status = child<QLabel>(window.get(), "statusLabel");
    auto *details = child<QLabel>(window.get(), "detailsLabel");
    QCOMPARE(status->geometry(), QRect(32, 54, 631, 61));
    QCOMPARE(details->geometry(), QRect(32, 140, 736, 24));
    for (QLabel *label : {status, details}) {
        QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(label->textInteractionFlags(), Qt::NoTextInteraction);
        // The labels show file names and other outside text, which must not be read as markup.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->font().family(), QStringLiteral("Inter 18pt"));
        QCOMPARE(label->font().weight(), QFont::Normal);
    }
    QCOMPARE(status->font().pointSize(), 16);
    QCOMPARE(details->font().pointSize(), 9);
    QCOMPARE(status->styleSheet(), QStringLiteral("QLabel#statusLabel {\tcolor: white;}"));
    QCOMPARE(details->styleSheet(),
             QStringLiteral("QLabel#detailsLabel { color: rgba(255, 255, 255, 210); }"));

    auto *minimise = child<QPushButton>(window.get(), "pushButton");
    auto *close = child<QPushButton>(window.get(), "pushButton_2");
    QCOMPARE(minimise->geometry(), QRect(720, 12, 31, 31));
    QCOMPARE(close->geometry(), QRect(750, 10, 32, 32));
    QVERIFY(minimise->text().isEmpty() && close->text().isEmpty());
    QVERIFY(!minimise->icon().isNull() && !close->icon().isNull());
    QVERIFY(!close->isDefault());
    QCOMPARE(minimise->toolTip(), QStringLiteral("Minimize"));
    QCOMPARE(minimise->accessibleName(), QStringLiteral("Minimize"));
    QCOMPARE(close->toolTip(), QStringLiteral("Close"));
    QCOMPARE(close->accessibleName(), QStringLiteral("Close"));
    // Compared character by character, spaces and line breaks included, so even reformatting the
    // style in the form fails this check.
    const QString s4
            = QStringLiteral("QPushButton#pushButton {\n    background-color: rgba(255, 0, 127, "
                             "0); border: none; color: rgb(255, 255, 255);\n }\n"
                             " QPushButton#pushButton:hover {\n    background-color: rgba(255, 0, "
                             "127, 0); border: none; color: rgb(255, 251, 184);\n }\n"
                             " QPushButton#pushButton:pressed {\n    background-color: rgba(255, "
                             "0, 127, 0); border: none; color: rgb(255, 255, 74);\n }");
    QCOMPARE(minimise->styleSheet(), s4);
    // The close button has the same sheet under its own object name: three selectors are replaced,
    // and a line break follows at the end.
    QString s5 = s4;
    s5.replace(QStringLiteral("#pushButton"), QStringLiteral("#pushButton_2"));
    QCOMPARE(close->styleSheet(), s5 + QLatin1Char('\n'));

    QImage header(QStringLiteral(":/header.png"));
    QCOMPARE(header.size(), QSize(800, 179));
    QVERIFY(header.hasAlphaChannel());
    // The corner is transparent and a point near the middle opaque, so the picture has kept its
    // shape. At 800 by 179 it is stretched to the 820 by 199 frame.
    QCOMPARE(qAlpha(header.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(header.pixel(400, 90)), 255);
    QCOMPARE(QImage(QStringLiteral(":/favicon.png")).size(), QSize(256, 256));
    QCOMPARE(QImage(QStringLiteral(":/icons/icon-close.png")).size(), QSize(24, 24));
    QCOMPARE(QImage(QStringLiteral(":/icons/icon-collapse.png")).size(), QSize(24, 24));
}

void tst_Window::progressBarStyleSheet_data()
{
    QTest::addColumn<QString>("middle");
    QTest::addColumn<QString>("stops");
    QTest::newRow("no middle") << ""
                               << "stop: 0 #A,\n        stop: 1 #C";
    // A middle colour of nothing but white space counts as none.
    QTest::newRow("blank middle") << "  \t"
                                  << "stop: 0 #A,\n        stop: 1 #C";
    // Trimming serves only to decide whether there is a middle colour. The text goes in as stored,
    // which is why two spaces stand before #B and one after it.
    QTest::newRow("middle kept as stored")
            << " #B "
            << "stop: 0 #A,\n        stop: 0.5  #B ,\n        stop: 1 #C";
    // Filling the sheet with chained arg() calls would take this %1 for a placeholder and replace
    // it with a later value. It has to come through unchanged.
    QTest::newRow("placeholder in a colour")
            << "%1"
            << "stop: 0 #A,\n        stop: 0.5 %1,\n        stop: 1 #C";
}

void tst_Window::progressBarStyleSheet()
{
    QFETCH(QString, middle);
    QFETCH(QString, stops);
    const QString sheet
            = MainWindow::progressBarStyleSheet(QStringLiteral("#A"), middle, QStringLiteral("#C"),
                                                QStringLiteral("1"), QStringLiteral("0"));
    // Checks the start with the gradient and, below, the end with the bar's background. What
    // stands between them is left open.
    QVERIFY(sheet.startsWith(
            QStringLiteral("QProgressBar::chunk {\n   background: QLinearGradient(\n"
                           "        x1: 0, y1: 0,\n        x2: 1, y2: 0,\n        ")
            + stops + QStringLiteral("\n    );\n   border-bottom-right-radius: 10px;\n")));
    QVERIFY(sheet.endsWith(QStringLiteral(
            "QProgressBar {\n   background: #ffffff;\n   border-bottom-right-radius: 10px;\n"
            "   border-bottom-left-radius: 10px;\n   border-top-right-radius: 10px;\n"
            "   border-top-left-radius: 10px;\n}")));
}

void tst_Window::firstFrameReadsChecking()
{
    makeWindow();
    // Read straight after construction, before the event loop has run, so these are the texts a
    // user sees first.
    QCOMPARE(child<QLabel>(window.get(), "statusLabel")->text(),
             QStringLiteral("Checking for updates…"));
    QCOMPARE(child<QLabel>(window.get(), "detailsLabel")->text(),
             QStringLiteral("Status: checking  |  Speed: waiting"));
    QCOMPARE(currentRepository, FILES_REPOSITORY_PRIMARY);
    // The request needs the event loop, which this wait keeps turning until the mirror has logged
    // it.
    QTRY_VERIFY(!repository.log.requests.isEmpty());
    QCOMPARE(repository.log.requests.last().mirror, QStringLiteral("primary"));
}

QString tst_Window::details(DownloadDetailState state, qint64 speed, qint64 downloaded,
                            qint64 total)
{
    // Calling through the meta-object reaches the slot whatever its access. Names and argument
    // types are matched at run time, so a changed signature still compiles and then makes the call
    // fail.
    QMetaObject::invokeMethod(
            window.get(), "onDownloadDetailsChanged", Q_ARG(QString, QStringLiteral("Primary")),
            Q_ARG(QString, FILES_REPOSITORY_PRIMARY), Q_ARG(DownloadDetailState, state),
            Q_ARG(qint64, speed), Q_ARG(qint64, downloaded), Q_ARG(qint64, total));
    settle(window.get());
    return child<QLabel>(window.get(), "detailsLabel")->text();
}

void tst_Window::detailsLine_data()
{
    // Held as int so that a number outside the enum can be a row as well.
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("speed");
    QTest::addColumn<qint64>("downloaded");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("line");
    // 1536 bytes are 1.50 KB, 10485760 are 10.0 MB, and 524288 / 1024 gives 512.0 KB/s.
    QTest::newRow("downloading")
            << int(DownloadDetailState::Downloading) << qint64(524288) << qint64(1536)
            << qint64(10485760)
            << "Status: downloading  |  1.50 KB / 10.0 MB  |  Speed: 512.0 KB/s";
    // With a total of zero the part with the byte counts is left out altogether.
    QTest::newRow("no total") << int(DownloadDetailState::Checking) << qint64(0) << qint64(0)
                              << qint64(0) << "Status: checking  |  Speed: waiting";
    // A speed of zero or less reads as waiting, while a known total keeps the byte counts even at
    // 0 B.
    QTest::newRow("negative speed waits")
            << int(DownloadDetailState::Connecting) << qint64(-1) << qint64(0) << qint64(100)
            << "Status: connecting  |  0 B / 100 B  |  Speed: waiting";
    QTest::newRow("slow")
            << int(DownloadDetailState::SlowProbingMirror) << qint64(1024) << qint64(1) << qint64(2)
            << "Status: slow, trying another mirror  |  1 B / 2 B  |  Speed: 1.00 KB/s";
    QTest::newRow("fastest") << int(DownloadDetailState::FastestMirrorSelected) << qint64(0)
                             << qint64(0) << qint64(0)
                             << "Status: fastest mirror selected  |  Speed: waiting";
    QTest::newRow("reserve") << int(DownloadDetailState::SwitchingToReserve) << qint64(0)
                             << qint64(0) << qint64(0)
                             << "Status: switching to reserve mirror  |  Speed: waiting";
    QTest::newRow("backup") << int(DownloadDetailState::SwitchingToBackup) << qint64(0) << qint64(0)
                            << qint64(0) << "Status: switching to backup mirror  |  Speed: waiting";
    QTest::newRow("other switch") << int(DownloadDetailState::SwitchingMirror) << qint64(0)
                                  << qint64(0) << qint64(0)
                                  << "Status: switching mirror  |  Speed: waiting";
    QTest::newRow("preparing") << int(DownloadDetailState::Preparing) << qint64(0) << qint64(0)
                               << qint64(0) << "Status: preparing  |  Speed: waiting";
    // An unknown state has an empty name, so its place stays blank: the three spaces are the one
    // after the colon and the two before the bar.
    QTest::newRow("unknown state")
            << 42 << qint64(0) << qint64(0) << qint64(0) << "Status:   |  Speed: waiting";
}

void tst_Window::detailsLine()
{
    QFETCH(int, state);
    QFETCH(qint64, speed);
    QFETCH(qint64, downloaded);
    QFETCH(qint64, total);
    QFETCH(QString, line);
    makeWindow();
    QCOMPARE(details(DownloadDetailState(state), speed, downloaded, total), line);
}

void tst_Window::progressBar_data()
{
    QTest::addColumn<float>("progress");
    QTest::addColumn<int>("value");
    QTest::newRow("half") << 0.5f << 50;
    // 99.9 is cut to 99 and not rounded, so the bar does not look full before the work is done.
    QTest::newRow("truncated") << 0.999f << 99;
    QTest::newRow("whole") << 1.0f << 100;
    // 150 is above the maximum, and QProgressBar ignores values outside its range. The 37 is what
    // progressBar() set beforehand.
    QTest::newRow("above 1 leaves the bar") << 1.5f << 37;
    // A hundred times this is far beyond int, and such a conversion is undefined in C++, so the
    // bar's own range check would come too late.
    QTest::newRow("absurd leaves the bar") << 1.0e30f << 37;
}

void tst_Window::progressBar()
{
    QFETCH(float, progress);
    QFETCH(int, value);
    makeWindow();
    auto *bar = child<QProgressBar>(window.get(), "progressBar");
    // Neither the bar's first value of 10 nor the result of a valid row, so a bar left alone can
    // be told from one that was set.
    bar->setValue(37);
    // A report without a reply moves the bar but names no file, so the status text stays.
    QMetaObject::invokeMethod(window.get(), "onProgressChanged", Q_ARG(float, progress),
                              Q_ARG(QNetworkReply *, nullptr));
    settle(window.get());
    QCOMPARE(bar->value(), value);
    QCOMPARE(child<QLabel>(window.get(), "statusLabel")->text(),
             QStringLiteral("Checking for updates…"));
}

void tst_Window::statusLine_data()
{
    QTest::addColumn<QString>("jvm");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("repository");
    QTest::addColumn<QString>("line");
    const QString base = FILES_REPOSITORY_PRIMARY;
    const QString jvm = QStringLiteral("updates/java/bin/java");
    QTest::newRow("runtime file") << jvm << base + QStringLiteral("updates/java/lib/modules")
                                  << base << "Downloading Java: updates/java/lib/modules";
    QTest::newRow("launcher") << jvm << base + QStringLiteral("updates/Launcher.jar") << base
                              << "Downloading launcher: updates/Launcher.jar";
    // "java" is looked for anywhere in the path and in either case, and no JVM path is needed for
    // it.
    QTest::newRow("java anywhere in the name")
            << QString() << base + QStringLiteral("libs/JavaFX.jar") << base
            << "Downloading Java: libs/JavaFX.jar";
    QTest::newRow("jre folder") << QString() << base + QStringLiteral("x/JRE/y") << base
                                << "Downloading Java: x/JRE/y";
    // jre and jdk count as folder names, as in the row above; a file that merely starts with jdk
    // goes to the launcher.
    QTest::newRow("jdk without slash is not java") << QString() << base + QStringLiteral("jdk.txt")
                                                   << base << "Downloading launcher: jdk.txt";
    // The address does not start with the reply's repository, so nothing can be cut off. The path
    // is shown instead, with its leading slash and with %20 turned into a space.
    QTest::newRow("another mirror shows the decoded path")
            << jvm << QStringLiteral("https://elsewhere.example/a%20b/c.jar") << base
            << "Downloading launcher: /a b/c.jar";
    QTest::newRow("no repository property uses the current one")
            << jvm << base + QStringLiteral("mods/m.jar") << QString()
            << "Downloading launcher: mods/m.jar";
}

void tst_Window::statusLine()
{
    QFETCH(QString, jvm);
    QFETCH(QString, url);
    QFETCH(QString, repository);
    QFETCH(QString, line);
    makeWindow();
    // Set once the window exists, so nothing done during construction can replace the row's value.
    // Rows with an empty path rely on this as well.
    jvmPath = jvm;
    auto *status = child<QLabel>(window.get(), "statusLabel");
    QMetaObject::invokeMethod(window.get(), "onStatusChanged",
                              Q_ARG(DownloadStatus, DownloadStatus::Downloading));
    // A change of status is shown at once, without settle(); the wait applies to progress and
    // details.
    QCOMPARE(status->text(), QStringLiteral("Preparing downloads…"));

    // Lives until the end of the test, so it is still valid if the delayed drawing looks at it.
    UrlOnlyReply reply(url, repository);
    QMetaObject::invokeMethod(window.get(), "onProgressChanged", Q_ARG(float, 0.25f),
                              Q_ARG(QNetworkReply *, &reply));
    settle(window.get());
    QCOMPARE(status->text(), line);
    QCOMPARE(child<QProgressBar>(window.get(), "progressBar")->value(), 25);

    // Checking wins over a file name set before.
    QMetaObject::invokeMethod(window.get(), "onStatusChanged",
                              Q_ARG(DownloadStatus, DownloadStatus::Checking));
    QCOMPARE(status->text(), QStringLiteral("Checking for updates…"));
}

void tst_Window::statusLineIsElidedToLabelWidth()
{
    makeWindow();
    auto *status = child<QLabel>(window.get(), "statusLabel");
    auto *detailsLabel = child<QLabel>(window.get(), "detailsLabel");
    QMetaObject::invokeMethod(window.get(), "onStatusChanged",
                              Q_ARG(DownloadStatus, DownloadStatus::Downloading));
    // Forty times five characters plus the file name, far wider than the label at 16 points.
    UrlOnlyReply reply(FILES_REPOSITORY_PRIMARY + QStringLiteral("very/").repeated(40)
                               + QStringLiteral("end.jar"),
                       FILES_REPOSITORY_PRIMARY);
    QMetaObject::invokeMethod(window.get(), "onProgressChanged", Q_ARG(float, 0.0f),
                              Q_ARG(QNetworkReply *, &reply));
    settle(window.get());
    // The ellipsis goes into the middle: the start of the path and the file name both stay
    // readable.
    QVERIFY(status->text().contains(QChar(0x2026)));
    QVERIFY(status->text().startsWith(QStringLiteral("Downloading launcher: very/")));
    QVERIFY(status->text().endsWith(QStringLiteral("end.jar")));
    QVERIFY(QFontMetrics(status->font()).horizontalAdvance(status->text()) <= 631);
    // Without a label there is no width to fit, so the text comes back whole.
    QCOMPARE(elideForLabel(nullptr, QStringLiteral("x").repeated(500)),
             QStringLiteral("x").repeated(500));

    // One of the two longest state names, which makes this a hard case for the 736 pixels of the
    // label.
    const QString line = details(DownloadDetailState::SlowProbingMirror, 1, 1, 1);
    QVERIFY(QFontMetrics(detailsLabel->font()).horizontalAdvance(line) <= 736);
}

void tst_Window::finishedEmptiesStatusAndStartsLauncher()
{
    makeWindow();
    auto *status = child<QLabel>(window.get(), "statusLabel");
    auto *bar = child<QProgressBar>(window.get(), "progressBar");
    const QString detailsBefore = child<QLabel>(window.get(), "detailsLabel")->text();
    QMetaObject::invokeMethod(window.get(), "onStatusChanged",
                              Q_ARG(DownloadStatus, DownloadStatus::Finished));
    QCOMPARE(status->text(), QString());
    // Finishing empties the status text and nothing else: the bar keeps its first value of 10 and
    // is not pushed to 100.
    QCOMPARE(bar->value(), 10);
    QCOMPARE(child<QLabel>(window.get(), "detailsLabel")->text(), detailsBefore);
    // No launcher JAR in this home: the launcher start, in the next turn, reports it and asks
    // to exit.
    QCOMPARE(boxes->boxes.size(), 0);
    QTRY_COMPARE(boxes->boxes.size(), 1);
    QCOMPARE(boxes->boxes.first().title, QStringLiteral("Launch error"));
    QCOMPARE(boxes->exitCodes, QList<int>{0});
}

void tst_Window::russianWindow()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/translations/starter_ru.qm")));
    // Installed before the window is built, because its texts are translated during construction.
    QCoreApplication::installTranslator(&translator);
    makeWindow();
    QCOMPARE(child<QPushButton>(window.get(), "pushButton")->toolTip(), QStringLiteral("Свернуть"));
    QCOMPARE(child<QPushButton>(window.get(), "pushButton_2")->accessibleName(),
             QStringLiteral("Закрыть"));
    QCOMPARE(child<QLabel>(window.get(), "statusLabel")->text(),
             QStringLiteral("Проверка обновлений…"));
    // The same numbers as in the "downloading" row. Words and units are translated, but the
    // decimal separator stays a point where Russian would write a comma.
    QCOMPARE(details(DownloadDetailState::Downloading, 524288, 1536, 10485760),
             QStringLiteral("Статус: скачивание  |  1.50 КБ / 10.0 МБ  |  Скорость: 512.0 КБ/с"));
    QCOMPARE(::formatBytes(1023), QStringLiteral("1023 Б"));
    QCOMPARE(::formatBytes(5368709120), QStringLiteral("5.00 ГБ"));
    QCOMPARE(window->windowTitle(), APPLICATION_NAME);
    // Taken out again because the following cases expect English texts.
    QCoreApplication::removeTranslator(&translator);
}

void tst_Window::russianBoxButtons()
{
    QTranslator qtTranslator;
    // The territory is not Russia, so the catalogue has to be found by its language. Where Qt's
    // catalogue is not installed, the case is skipped and not failed.
    if (!QtCatalogue::load(qtTranslator, QLocale(QLocale::Russian, QLocale::Kazakhstan)))
        QSKIP("Qt's Russian catalogue is not installed (Debian: qt6-translations-l10n)");
    QCoreApplication::installTranslator(&qtTranslator);
    // Qt's "OK" reads the same in Russian; the catalogue is known to be in use by the others.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    // An empty handler brings back the real QMessageBox in place of the recorder.
    Interaction::setBoxHandler({});
    QString okText;
    // Queued before showBox(), which blocks in the box's own event loop. The timer fires inside
    // that loop, reads the button and closes the box.
    QTimer::singleShot(0, this, [&okText] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        okText = box->button(QMessageBox::Ok)->text();
        box->accept();
    });
    Interaction::showBox(Interaction::BoxKind::Warning, QStringLiteral("Ошибка"),
                         QStringLiteral("Текст"));
    // Removed before the checks, since a failed one would return and skip it. The translator stays
    // loaded, so the last line can still ask it directly.
    QCoreApplication::removeTranslator(&qtTranslator);
    QVERIFY(!okText.isEmpty());
    QCOMPARE(okText, qtTranslator.translate("QPlatformTheme", "OK"));
}

void tst_Window::buttonsActOnPress()
{
    makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // A press without a release: a button that acted on clicked() would do nothing yet.
    QTest::mousePress(child<QPushButton>(window.get(), "pushButton"), Qt::LeftButton);
    // The window system may confirm the new state later, so this waits.
    QTRY_VERIFY(window->windowState() & Qt::WindowMinimized);
    QTest::mouseRelease(child<QPushButton>(window.get(), "pushButton"), Qt::LeftButton);

    window->showNormal();
    QVERIFY(window->isVisible());
    QTest::mousePress(child<QPushButton>(window.get(), "pushButton_2"), Qt::LeftButton);
    // No wait here: the window is hidden before the press returns.
    QVERIFY(!window->isVisible());
}

void tst_Window::buttonsNeverTakeFocus()
{
    makeWindow();
    window->show();
    window->activateWindow();
    // In an inactive window no widget has the focus, and the checks below would pass without
    // proving anything.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *minimize = child<QPushButton>(window.get(), "pushButton");
    auto *close = child<QPushButton>(window.get(), "pushButton_2");
    // An active window hands its focus to the first widget that takes it; a focused button
    // draws a focus rectangle.
    QVERIFY(!minimize->hasFocus());
    QVERIFY(!close->hasFocus());
    // Tab moves the focus to the next widget that accepts it, so the buttons must refuse the
    // keyboard as well as the first focus.
    QTest::keyClick(window.get(), Qt::Key_Tab);
    QVERIFY(!minimize->hasFocus());
    QVERIFY(!close->hasFocus());
}

void tst_Window::missingFontKeepsTheFormFonts()
{
    LogRecorder log;
    // Unregisters the embedded font while the window is built. It is put back before the first
    // check, because a failed check returns and the later cases need the font.
    Q_CLEANUP_RESOURCE(starter_font);
    makeWindow();
    Q_INIT_RESOURCE(starter_font);

    QCOMPARE(log.linesContaining(
                        QStringLiteral("[UI] Failed to load embedded font Inter_18pt-Regular.ttf"))
                     .size(),
             1);
    const QFont status = child<QLabel>(window.get(), "statusLabel")->font();
    const QFont details = child<QLabel>(window.get(), "detailsLabel")->font();
    // These values come from the form itself, 8 points and bold, where the embedded font would
    // give 16 points and normal weight.
    QCOMPARE(status.families().value(0), QStringLiteral("System"));
    QCOMPARE(status.pointSize(), 8);
    QCOMPARE(status.weight(), QFont::Bold);
    QVERIFY(!status.kerning());
    QCOMPARE(details.families().value(0), QStringLiteral("System"));
    QCOMPARE(details.pointSize(), 9);
    QCOMPARE(child<QLabel>(window.get(), "statusLabel")->text(),
             QStringLiteral("Checking for updates…"));
}

void tst_Window::closeButtonEndsALongCheckAtOnce()
{
    // The last check on the log expects a single request, so requests of earlier cases must not
    // count.
    repository.reset();
    LogRecorder log;
    // Four 1 TiB files of holes: hashing them takes the best part of an hour, on no disk.
    QJsonArray files;
    for (int i = 0; i < 4; ++i) {
        const QString path = QStringLiteral("huge/f%1.bin").arg(i);
        QVERIFY(home->writeFile(path, QByteArray()));
        QFile file(home->filesDir() + path);
        // Growing a file by resize() writes no data. The shift is done in qint64 because 1 << 40
        // does not fit an int.
        QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(qint64(1) << 40));
        files.append(manifestEntry(path, "other content"));
    }
    repository.setManifest(manifestJson(QJsonObject{
            {QStringLiteral("version"), QStringLiteral("3.0")}, {QStringLiteral("files"), files}}));
    // A default rule replaces the silent one from initTestCase(), so this time the manifest
    // arrives.
    repository.primary.setRule(manifestPathForThisMachine(), PathRule());

    makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // This line shows that the manifest has been read with its four entries; pressing earlier
    // would close a window that has no check running.
    QVERIFY(QTest::qWaitFor(
            [&] { return log.indexOf(QStringLiteral("[Manifest] version=3.0 files=4")) >= 0; }));
    // The files are being hashed, and the window still takes its button.
    QTest::mousePress(child<QPushButton>(window.get(), "pushButton_2"), Qt::LeftButton);
    QVERIFY(!window->isVisible());
    // Ending the run stops the workers; waiting for the whole check would time the test out.
    window.reset();
    // The line with the result of the check is missing, so the check was cut short and did not run
    // to its end. The log object outlives the window and would have caught it.
    QCOMPARE(log.indexOf(QStringLiteral("[Manifest] outdatedFiles")), -1);
    QCOMPARE(repository.log.paths(), QStringList{manifestPathForThisMachine()});

    // Puts the silent rule back for the cases that follow.
    PathRule silent;
    silent.delayMs = 600000;
    repository.primary.setRule(manifestPathForThisMachine(), silent);
}

void tst_Window::burstOfReportsShowsItsLastState()
{
    makeWindow();
    auto *status = child<QLabel>(window.get(), "statusLabel");
    auto *detailsLabel = child<QLabel>(window.get(), "detailsLabel");
    auto *bar = child<QProgressBar>(window.get(), "progressBar");
    QMetaObject::invokeMethod(window.get(), "onStatusChanged",
                              Q_ARG(DownloadStatus, DownloadStatus::Downloading));
    // Starts the burst with nothing waiting to be drawn.
    settle(window.get());
    // A thousand small files reported within one turn of the event loop: far less than a
    // frame, so the widgets take at most the first of them before the burst ends.
    std::vector<std::unique_ptr<UrlOnlyReply>> replies;
    for (int i = 1; i <= 1000; ++i) {
        // The replies are kept until the test ends, so a pointer held for the delayed drawing
        // stays valid.
        replies.push_back(std::make_unique<UrlOnlyReply>(
                FILES_REPOSITORY_PRIMARY + QStringLiteral("mods/m%1.jar").arg(i),
                FILES_REPOSITORY_PRIMARY));
        QMetaObject::invokeMethod(window.get(), "onProgressChanged", Q_ARG(float, i / 1000.0f),
                                  Q_ARG(QNetworkReply *, replies.back().get()));
        QMetaObject::invokeMethod(
                window.get(), "onDownloadDetailsChanged", Q_ARG(QString, QStringLiteral("Primary")),
                Q_ARG(QString, FILES_REPOSITORY_PRIMARY),
                Q_ARG(DownloadDetailState, DownloadDetailState::Downloading), Q_ARG(qint64, 2048),
                Q_ARG(qint64, i * 4096), Q_ARG(qint64, 4096000));
    }
    // The event loop has not turned since the burst began, so the last report is still waiting.
    // Drawing each report at once would fail here.
    QVERIFY(status->text() != QStringLiteral("Downloading launcher: mods/m1000.jar"));
    settle(window.get());
    QCOMPARE(status->text(), QStringLiteral("Downloading launcher: mods/m1000.jar"));
    // 4096000 / 1048576 is 3.906, shown as 3.91 MB, and 2048 bytes are 2.00 KB. Text, details and
    // bar all come from report 1000.
    QCOMPARE(detailsLabel->text(),
             QStringLiteral("Status: downloading  |  3.91 MB / 3.91 MB  |  Speed: 2.00 KB/s"));
    QCOMPARE(bar->value(), 100);
}

void tst_Window::mirrorTextsAreCutAndFlattened_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString ellipsis(QChar(0x2026));
    // Markup is left as it is; showing it as plain text is the job of the label or box.
    QTest::newRow("short, unchanged")
            << QStringLiteral("3.1 <b>beta</b>") << QStringLiteral("3.1 <b>beta</b>");
    // Each control or separator character becomes one space, with no merging: two line feeds give
    // two spaces, and so do the carriage return with its line feed and the tab with U+2028.
    QTest::newRow("line breaks and tabs")
            << QStringLiteral("9\n\nDownload it from:\r\nhttps://evil.example/\t\u2028x")
            << QStringLiteral("9  Download it from:  https://evil.example/  x");
    // U+202E reverses the direction of what follows and could disguise a file ending, so it is
    // replaced by a space too.
    QTest::newRow("text direction overrides")
            << QStringLiteral("a\u202Etxt.exe") << QStringLiteral("a txt.exe");
    // 150 characters, the ellipsis and 149 characters make 300.
    QTest::newRow("a megabyte") << QString(1 << 20, QLatin1Char('v'))
                                << QString(150, QLatin1Char('v')) + ellipsis
                                           + QString(149, QLatin1Char('v'));
    // A cut never leaves half of a character that takes two UTF-16 units.
    const QString emoji = QStringLiteral("\U0001F600");
    // 75 pairs fill the 150 units at the front. At the back 149 units would split a pair, so 74
    // pairs or 148 units stay, and the total is 299.
    QTest::newRow("surrogate pairs")
            << QString(emoji).repeated(1000)
            << QString(emoji).repeated(75) + ellipsis + QString(emoji).repeated(74);
}

void tst_Window::mirrorTextsAreCutAndFlattened()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(shownMirrorText(text), shown);
    // The length is counted in UTF-16 units, with the ellipsis included.
    QVERIFY(shownMirrorText(text).size() <= maxMirrorTextLength);
}

// The real box, not the recorder: what it quotes is never read as markup.
void tst_Window::boxesShowPlainText()
{
    Interaction::setBoxHandler({});
    // Starts at a value other than the expected one, so the check fails if the timer finds no box.
    Qt::TextFormat format = Qt::AutoText;
    QString shownText;
    QTimer::singleShot(0, this, [&format, &shownText] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        format = box->textFormat();
        shownText = box->text();
        box->accept();
    });
    const QString markup
            = QStringLiteral("<a href=\"https://evil.example/\">%1</a>").arg(WEBSITE_URL);
    Interaction::showBox(Interaction::BoxKind::Warning, QStringLiteral("Warning"), markup);
    // text() returns the raw string whether or not it is shown as markup, so the format below is
    // what decides.
    QCOMPARE(shownText, markup);
    QCOMPARE(format, Qt::PlainText);
}

// Widgets need a QApplication, which this macro creates; the guiless variant makes only a
// QCoreApplication.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"

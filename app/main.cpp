#include "app/configuration.h"
#include "app/fontsetupahead.h"
#include "app/logger.h"
#include "app/qtcatalogue.h"
#include "app/repositorytrust.h"
#include "app/singleinstance.h"
#include "app/tlsbackend.h"
#include "app/tools.h"
#include "install/leftovers.h"
#include "ui/firstframe.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QLocale>
#include <QTranslator>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char *argv[])
{
#ifdef __GLIBC__
    // glibc gives each thread that allocates an arena of its own, up to eight per core, and
    // raises its threshold for mapping large blocks each time one is freed: the hashing
    // pool's threads would each keep what a large check freed in theirs, and a large
    // manifest's buffers would stay in the heap once let go. Blocks below the threshold
    // (the hashing's 1 MiB reads) are kept for the next file rather than given back.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
#endif
    // While the application and the lock are set up; the window's font needs it.
    FontSetUpAhead fonts;
    QApplication application(argc, argv);
    QApplication::setApplicationName(APPLICATION_NAME);

    QTranslator translator;
    QTranslator qtTranslator;
    QString languageTag = QStringLiteral("en");
    if (QLocale::system().language() == QLocale::Russian) {
        if (translator.load(QStringLiteral(":/translations/starter_ru.qm"))) {
            QApplication::installTranslator(&translator);
            languageTag = QStringLiteral("ru");
            // The boxes' standard buttons are Qt's own texts.
            if (QtCatalogue::load(qtTranslator, QLocale::system())) {
                QApplication::installTranslator(&qtTranslator);
            } else {
                qWarning().noquote()
                        << QStringLiteral("[Language] Qt's Russian catalogue not found in %1")
                                   .arg(QtCatalogue::folders().join(QStringLiteral(", ")));
            }
        } else {
            qWarning().noquote() << QStringLiteral(
                    "[Language] Failed to load embedded Russian translation");
        }
    }

    // Before the log, which would add a file and prune old ones: a second start on the same
    // files directory touches nothing.
    SingleInstance instance(Tools::getFilesDir());
    if (!instance.tryAcquire()) {
        qDebug().noquote() << QStringLiteral("[App] Another starter is working on %1; "
                                             "bringing its window to the front")
                                      .arg(Tools::getFilesDir());
        instance.askRunningToShow();
        return 0;
    }

    if (Logger::initialize()) {
        qDebug().noquote()
                << QStringLiteral("[Log] Session log started: %1").arg(Logger::logFilePath());
        qDebug().noquote() << QStringLiteral("[App] name=%1 pid=%2 executable=%3")
                                      .arg(QApplication::applicationName(),
                                           QString::number(QApplication::applicationPid()),
                                           QApplication::applicationFilePath());
        qDebug().noquote() << QStringLiteral("[App] arguments=%1")
                                      .arg(QApplication::arguments().join(QStringLiteral(" | ")));
        qDebug().noquote() << QStringLiteral("[App] filesDir=%1").arg(Tools::getFilesDir());
    }
    if (instance.tookOverLock())
        qDebug().noquote() << QStringLiteral("[App] Took over the lock file %1: no running "
                                             "starter held it")
                                      .arg(instance.lockFilePath());
    // Only the lock holder: another starter's temporary files are in use.
    Leftovers::removeTemporaryFiles(Tools::getFilesDir());
    qDebug().noquote() << QStringLiteral("[Language] System UI language: %1").arg(languageTag);

    QObject::connect(
            &application, &QCoreApplication::aboutToQuit, &application,
            [] {
                qDebug().noquote() << QStringLiteral("[App] aboutToQuit");
                Logger::shutdown();
            },
            Qt::DirectConnection);

    // Building the window starts the update check; its first request waits until the first
    // frame is on screen, and for a compiled-in CA, whose system store is loaded then.
    RepositoryTrust::defer();

    fonts.wait();
    MainWindow window;
    window.setAttribute(Qt::WA_TranslucentBackground, true);
    window.setAttribute(Qt::WA_MacShowFocusRect, false);
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    window.show();
    FirstFrame::whenShown(&window, [] {
        // After the first frame, as all TLS set-up: loading the backend takes milliseconds.
        // Before the compiled-in CA is read, which starts a backend of its own.
        qDebug().noquote() << QStringLiteral("[Network] TLS backend: %1")
                                      .arg(TlsBackend::select(Tools::hasRepositoryCertificates()));
        RepositoryTrust::load();
        // Decoding the 256 × 256 icon took milliseconds before the first frame; the
        // desktop shows it a moment later.
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/favicon.png")));
    });
    QObject::connect(&instance, &SingleInstance::showRequested, &window, [&window] {
        qDebug().noquote() << QStringLiteral("[App] Another start asked for the window");
        window.showNormal();
        window.raise();
        window.activateWindow();
    });

    return QApplication::exec();
}

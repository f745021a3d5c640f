/*
 * Fills the form with the configured title, colours and embedded font, then connects the
 * downloader's signals and starts the update check. From then on the downloader drives the window
 * through its progress, status and details signals. The two buttons reach their slots by name,
 * through the connection made in setupUi.
 */
#include "ui/mainwindow.h"

#include "app/configuration.h"
#include "ui/mainwindowform.h"

#include <QDebug>
#include <QFontDatabase>
#include <QLabel>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    // Has to come first: it creates the widgets used below and sets a title and label fonts of its
    // own, which the next two lines replace.
    ui->setupUi(this);
    setWindowTitle(APPLICATION_NAME);
    applyEmbeddedFont();
    ui->progressBar->setStyleSheet(progressBarStyleSheet(PROGRESS_COLOR_0, PROGRESS_COLOR_50,
                                                         PROGRESS_COLOR_100, PROGRESS_GRADIENT_X2,
                                                         PROGRESS_GRADIENT_Y2));
    ui->pushButton->setToolTip(tr("Minimize"));
    ui->pushButton->setAccessibleName(tr("Minimize"));
    ui->pushButton_2->setToolTip(tr("Close"));
    ui->pushButton_2->setAccessibleName(tr("Close"));

    connect(&downloader, &Downloader::onProgressChanged, this, &MainWindow::onProgressChanged);
    connect(&downloader, &Downloader::onStatusChanged, this, &MainWindow::onStatusChanged);
    connect(&downloader, &Downloader::onDownloadDetailsChanged, this,
            &MainWindow::onDownloadDetailsChanged);

    // Started last, so that no report is emitted before its slot is connected.
    downloader.startUpdateCheck();
}

MainWindow::~MainWindow()
{
    // Frees only the object holding the pointers; the widgets are children of the window and are
    // destroyed with it.
    delete ui;
}

void MainWindow::applyEmbeddedFont()
{
    const int fontId
            = QFontDatabase::addApplicationFont(QStringLiteral(":/Inter_18pt-Regular.ttf"));
    // Without the font the labels keep the one from the form, and the window works as before.
    if (fontId < 0) {
        qWarning().noquote() << QStringLiteral(
                "[UI] Failed to load embedded font Inter_18pt-Regular.ttf");
        return;
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    if (families.isEmpty()) {
        qWarning().noquote() << QStringLiteral(
                "[UI] Embedded font loaded, but no font family was registered");
        return;
    }
    // Only family and size: weight and kerning come from the parent, so both lines are
    // drawn in the regular weight.
    QFont statusFont;
    statusFont.setFamilies({families.first()});
    statusFont.setPointSize(16);
    QFont detailsFont;
    detailsFont.setFamilies({families.first()});
    detailsFont.setPointSize(9);
    ui->statusLabel->setFont(statusFont);
    ui->detailsLabel->setFont(detailsFont);
}

QString MainWindow::progressBarStyleSheet(const QString &color0, const QString &color50,
                                          const QString &color100, const QString &x2,
                                          const QString &y2)
{
    QStringList stops;
    stops << QStringLiteral("stop: 0 %1").arg(color0);
    // The middle colour is optional. If it is blank, the gradient runs straight from the colour at
    // 0 to the one at 1; an empty stop would make the style sheet invalid.
    if (!color50.trimmed().isEmpty())
        stops << QStringLiteral("stop: 0.5 %1").arg(color50);
    stops << QStringLiteral("stop: 1 %1").arg(color100);

    // The gradient starts at the top left corner: x2 = 1, y2 = 0 runs it from left to right, x2 =
    // 0, y2 = 1 from top to bottom. The three values are filled in by one arg call, so a percent
    // sign in one of them is not taken for a placeholder.
    return QStringLiteral("QProgressBar::chunk {\n"
                          "   background: QLinearGradient(\n"
                          "        x1: 0, y1: 0,\n"
                          "        x2: %1, y2: %2,\n"
                          "        %3\n"
                          "    );\n"
                          "   border-bottom-right-radius: 10px;\n"
                          "   border-bottom-left-radius: 10px;\n"
                          "   border-top-right-radius: 10px;\n"
                          "   border-top-left-radius: 10px;\n"
                          "}\n"
                          "QProgressBar {\n"
                          "   background: #ffffff;\n"
                          "   border-bottom-right-radius: 10px;\n"
                          "   border-bottom-left-radius: 10px;\n"
                          "   border-top-right-radius: 10px;\n"
                          "   border-top-left-radius: 10px;\n"
                          "}")
            .arg(x2, y2, stops.join(QStringLiteral(",\n        ")));
}

// Connected by its name, on_<object name>_<signal>: renaming the button or the slot breaks the
// connection without a compile error. It acts when the button goes down, not on release.
void MainWindow::on_pushButton_pressed()
{
    showMinimized();
}

void MainWindow::on_pushButton_2_pressed()
{
    close();
}

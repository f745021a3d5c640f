#pragma once

#include "engine/downloader.h"
#include "ui/presentationthrottle.h"
#include "ui/textformat.h"

#include <QMainWindow>

class QNetworkReply;
Q_MOC_INCLUDE(<QNetworkReply>)

namespace Ui {
class MainWindow;
}

// The starter's only window. Building it starts the update run.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The progress-bar style sheet for the configured colours and gradient end.
    static QString progressBarStyleSheet(const QString &color0, const QString &color50,
                                         const QString &color100, const QString &x2,
                                         const QString &y2);

private slots:
    void onProgressChanged(float progress, QNetworkReply *currentDownload);
    void onStatusChanged(DownloadStatus status);
    void onDownloadDetailsChanged(const QString &mirrorName, const QString &mirrorUrl,
                                  DownloadDetailState state, qint64 bytesPerSecond,
                                  qint64 downloadedBytes, qint64 totalBytes);
    void on_pushButton_pressed();
    void on_pushButton_2_pressed();

private:
    void updateStatusText();
    void updateDetailsText();
    void presentChanges();
    void applyEmbeddedFont();

    Ui::MainWindow *ui;
    Downloader downloader;
    DownloadStatus currentStatus = DownloadStatus::Checking;
    DownloadDetailState detailState = DownloadDetailState::Preparing;
    QString currentFileName;
    qint64 detailBytesPerSecond = 0;
    qint64 detailDownloadedBytes = 0;
    qint64 detailTotalBytes = 0;
    // Reports arrive far more often than a screen refreshes: they are stored, and the bar and
    // the lines are updated at most about 30 times a second.
    int pendingProgressValue = -1;
    bool statusTextChanged = false;
    bool detailsTextChanged = false;
    ElidedText statusElision;
    ElidedText detailsElision;
    PresentationThrottle presentation{this, [this] { presentChanges(); }};
};

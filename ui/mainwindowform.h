#pragma once

class QFrame;
class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QWidget;

namespace Ui {

// The window's widget tree, built by hand with fixed geometry (no layouts), in the
// stacking order siblings are created in.
class MainWindow
{
public:
    QWidget *centralWidget = nullptr;
    QFrame *textImg = nullptr;
    QFrame *bgImage = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *detailsLabel = nullptr;
    QPushButton *pushButton = nullptr;
    QPushButton *pushButton_2 = nullptr;

    void setupUi(QMainWindow *window);
    void retranslateUi(QMainWindow *window);
};

} // namespace Ui

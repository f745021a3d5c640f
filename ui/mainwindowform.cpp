/*
 * Creates the widgets of the main window at fixed positions and gives them their names, styles and
 * first texts. The helpers build one kind of widget each, and setupUi nests the results: two
 * frames of the window's size, with the bar, labels and buttons in the inner one. Object names tie
 * it together, as both the style sheets and the automatic slot connections find widgets by them.
 */
#include "ui/mainwindowform.h"

#include <QCoreApplication>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>

namespace {

QFont formFont(int pointSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("System")});
    font.setPointSize(pointSize);
    if (bold)
        font.setWeight(QFont::Bold);
    font.setKerning(false);
    return font;
}

QFrame *frameWithoutBorder(QWidget *parent, const char *name)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    // The same size as the window. Since both frames start at 0, 0, positions inside the inner one
    // are also positions in the window's content area.
    frame->setGeometry(0, 0, 820, 199);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setLineWidth(0);
    return frame;
}

QLabel *textLabel(QWidget *parent, const char *name, const QRect &geometry, const QFont &font,
                  const QString &styleSheet)
{
    auto *label = new QLabel(parent);
    // Must be the name used in the style sheet's #selector, or the label gets no colour from it.
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setFont(font);
    label->setStyleSheet(styleSheet);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // The lines quote file names a mirror chose: never read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton *iconButton(QWidget *parent, const char *name, const QRect &geometry,
                        const QString &iconPath, const QString &styleSheet)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setIcon(QIcon(iconPath));
    button->setStyleSheet(styleSheet);
    // The window is driven by the mouse; a button with the focus would draw its rectangle
    // from the first frame on.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QString buttonStyleSheet(const QString &objectName, const char *trailer)
{
    // One arg call fills in all three %1, so normal, hover and pressed states apply to this button
    // alone. The background has alpha 0 and lets the header image show through. The trailer is
    // appended afterwards and is not searched for placeholders.
    return QStringLiteral("QPushButton#%1 {\n"
                          "    background-color: rgba(255, 0, 127, 0); border: none; color: "
                          "rgb(255, 255, 255);\n"
                          " }\n"
                          " QPushButton#%1:hover {\n"
                          "    background-color: rgba(255, 0, 127, 0); border: none; color: "
                          "rgb(255, 251, 184);\n"
                          " }\n"
                          " QPushButton#%1:pressed {\n"
                          "    background-color: rgba(255, 0, 127, 0); border: none; color: "
                          "rgb(255, 255, 74);\n"
                          " }")
                   .arg(objectName)
           + QLatin1String(trailer);
}

} // namespace

namespace Ui {

// To be called once, before any of the widget pointers is used. Parents are created before their
// children, which Qt then owns and deletes.
void MainWindow::setupUi(QMainWindow *window)
{
    window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(820, 199);

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));

    textImg = frameWithoutBorder(centralWidget, "textImg");
    bgImage = frameWithoutBorder(textImg, "bgImage");
    bgImage->setStyleSheet(QStringLiteral("QFrame#bgImage {\n       border-image: "
                                          "url(:/header.png) 0 0 0 0 stretch stretch;\n}"));

    progressBar = new QProgressBar(bgImage);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setGeometry(32, 110, 736, 24);
    // Shown until the first progress value replaces it.
    progressBar->setValue(10);
    progressBar->setTextVisible(false);

    // This font and the one of detailsLabel are starting values, used for good only if the
    // embedded font cannot be loaded.
    statusLabel = textLabel(bgImage, "statusLabel", QRect(32, 54, 631, 61), formFont(8, true),
                            QStringLiteral("QLabel#statusLabel {\tcolor: white;}"));
    detailsLabel
            = textLabel(bgImage, "detailsLabel", QRect(32, 140, 736, 24), formFont(9, false),
                        QStringLiteral("QLabel#detailsLabel { color: rgba(255, 255, 255, 210); }"));

    pushButton = iconButton(bgImage, "pushButton", QRect(720, 12, 31, 31),
                            QStringLiteral(":/icons/icon-collapse.png"),
                            buttonStyleSheet(QStringLiteral("pushButton"), ""));
    pushButton_2 = iconButton(bgImage, "pushButton_2", QRect(750, 10, 32, 32),
                              QStringLiteral(":/icons/icon-close.png"),
                              buttonStyleSheet(QStringLiteral("pushButton_2"), "\n"));
    pushButton_2->setDefault(false);

    window->setCentralWidget(centralWidget);
    // Needs the labels and buttons to exist, so it follows their creation.
    retranslateUi(window);
    // Comes last because it searches the window's children by object name: pushButton is connected
    // to on_pushButton_pressed, for example. A widget created or named after this call would be
    // left out.
    QMetaObject::connectSlotsByName(window);
}

void MainWindow::retranslateUi(QMainWindow *window)
{
    // The first argument is the translation context and has to match the one in the translation
    // files. The window's constructor replaces this title with the configured one.
    window->setWindowTitle(QCoreApplication::translate("MainWindow", "Starter"));
    statusLabel->setText(QCoreApplication::translate("MainWindow", "Loading launcher..."));
    detailsLabel->setText(
            QCoreApplication::translate("MainWindow", "Status: preparing | Speed: waiting"));
    // The buttons show only their icons; their meaning is given by the tool tips and accessible
    // names set in the window's constructor.
    pushButton->setText(QString());
    pushButton_2->setText(QString());
}

} // namespace Ui

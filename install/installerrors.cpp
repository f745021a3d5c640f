/*
 * Turns a failure to store a file into a log line and a translated box, then asks the application
 * to end. stopOnWriteFailure() and stopOnRefusedPath() log first, build their text and hand it to
 * stopWithError(), the one place here that shows a box and requests the exit.
 * notEnoughDiskSpaceText() and doesNotMatchListText() only return a text, so their callers decide
 * whether to stop. Nothing is kept between calls.
 */
#include "install/installerrors.h"

#include "app/interaction.h"
#include "install/diskspace.h"
#include "install/writefailure.h"
#include "ui/textformat.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

namespace InstallErrors {

// The box comes before the exit request, so the text is put up while the application still runs.
// The code 0 makes this look like an ordinary end to whatever started the process.
void stopWithError(const QString &text)
{
    Interaction::showBox(Interaction::BoxKind::Warning,
                         QCoreApplication::translate("Downloader", "Error"), text);
    Interaction::requestExit(0);
}

QString notEnoughDiskSpaceText(const SpaceShortage &shortage)
{
    // One arg() call with three values fills the markers in a single pass. A folder named "a%2b"
    // therefore keeps its name, where chained calls would put the needed size into it.
    return QCoreApplication::translate("Downloader",
                                       "Not enough disk space in:\n%1\n\nNeeded: %2\nAvailable: "
                                       "%3\n\nFree up some space and start again.")
            .arg(shownPath(shortage.folder), formatBytes(shortage.needed),
                 formatBytes(shortage.available));
}

namespace {

// These words go to the log only and are not translated, so a log reads the same in every
// language. Without a default label the compiler can warn when a new cause is not handled here;
// such a value would be logged as "other".
const char *causeWord(WriteFailureCause cause)
{
    switch (cause) {
    case WriteFailureCause::DiskFull:
        return "disk-full";
    case WriteFailureCause::NoFileEntries:
        return "no-inodes";
    case WriteFailureCause::PathTooLong:
        return "path-too-long";
    case WriteFailureCause::ReservedName:
        return "reserved-name";
    case WriteFailureCause::Other:
        break;
    }
    return "other";
}

// Only on Windows do virus scanners hold or block the files they are looking at.
QString otherFailureText(Target target, const QString &urlText, const QString &path,
                         const QString &systemError)
{
#ifdef Q_OS_WIN
    // The box leaves the system's error out here; stopOnWriteFailure() has logged it before it
    // asks for this text.
    Q_UNUSED(systemError)
    if (target == Target::Folder)
        return QCoreApplication::translate(
                       "Downloader",
                       "Could not create the directory:\n%1\n\nAntivirus software is often the "
                       "cause; try disabling it temporarily.")
                .arg(shownPath(path));
    return QCoreApplication::translate(
                   "Downloader",
                   "Could not write the downloaded file:\n%1\n\nDestination:\n%2\n\n"
                   "Antivirus software is often the cause; try disabling it temporarily.")
            .arg(shownMirrorText(urlText), shownPath(path));
#else
    if (target == Target::Folder)
        return QCoreApplication::translate("Downloader",
                                           "Could not create the directory:\n%1\n\n%2")
                .arg(shownPath(path), systemError);
    return QCoreApplication::translate(
                   "Downloader",
                   "Could not write the downloaded file:\n%1\n\nDestination:\n%2\n\n%3")
            .arg(shownMirrorText(urlText), shownPath(path), systemError);
#endif
}

} // namespace

void stopOnRefusedPath(const QString &urlText, const QString &path, const QString &reason)
{
    // The log gets the path and URL as they are, the box gets them through shownPath() and
    // shownMirrorText(). A URL often holds sequences such as "%2F", which a chained arg() would
    // take for marker %2.
    qWarning().noquote() << QStringLiteral("[Download] Refusing to write %1 url=%2: %3")
                                    .arg(path, urlText, reason);
    stopWithError(QCoreApplication::translate(
                          "Downloader",
                          "Could not write the downloaded file:\n%1\n\nDestination:\n%2\n\n%3")
                          .arg(shownMirrorText(urlText), shownPath(path), reason));
}

void stopOnWriteFailure(Target target, const QString &urlText, const QString &path,
                        const QString &systemError, qint64 bytesNeeded)
{
    // The cause is worked out from the place and the size, not from systemError, so it is asked
    // for at once: while a box waits for an answer, the state of the disk can change.
    const WriteFailureCause cause = WriteFailure::causeAt(path, bytesNeeded);
    qWarning().noquote() << QStringLiteral("[Download] Could not %1 %2 url=%3 cause=%4: %5")
                                    .arg(target == Target::Folder ? QStringLiteral("create")
                                                                  : QStringLiteral("write"),
                                         path, urlText, QLatin1String(causeWord(cause)),
                                         systemError);
    QString text;
    switch (cause) {
    case WriteFailureCause::DiskFull:
        // The free space is measured for this text, and the folder named is the one that holds
        // path: for "/games/updates/a.jar" it is "/games/updates".
        text = notEnoughDiskSpaceText(SpaceShortage{QFileInfo(path).absolutePath(), bytesNeeded,
                                                    DiskSpace::availableBytes(path)});
        break;
    case WriteFailureCause::NoFileEntries:
        text = QCoreApplication::translate(
                       "Downloader",
                       "No more files can be created in:\n%1\n\nThe disk has free space, but its "
                       "file system has no room left for new files. Delete files you do not need "
                       "from that disk and start again.")
                       .arg(shownPath(QFileInfo(path).absolutePath()));
        break;
    case WriteFailureCause::PathTooLong:
        text = QCoreApplication::translate(
                       "Downloader",
                       "The path is too long for this system:\n%1\n\nThe file cannot be stored "
                       "there. Please tell the game's support.")
                       .arg(shownPath(path));
        break;
    case WriteFailureCause::ReservedName:
        text = QCoreApplication::translate(
                       "Downloader",
                       "Windows does not allow this file name:\n%1\n\nThe file cannot be stored "
                       "there. Please tell the game's support.")
                       .arg(shownPath(path));
        break;
    case WriteFailureCause::Other:
        // Only this case passes on target and the system's error; the boxes above name the cause
        // themselves.
        text = otherFailureText(target, urlText, path, systemError);
        break;
    }
    stopWithError(text);
}

// Only makes the text. The exit it announces is left to the caller.
QString doesNotMatchListText(const QString &savePath, const QString &urlText)
{
    return QCoreApplication::translate("Downloader",
                                       "The downloaded file does not match the update list:\n%1"
                                       "\n\nURL: %2\n\nThe application will now exit.")
            .arg(shownPath(savePath), shownMirrorText(urlText));
}

} // namespace InstallErrors

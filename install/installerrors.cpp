#include "install/installerrors.h"

#include "app/interaction.h"
#include "install/diskspace.h"
#include "ui/textformat.h"

#include <QCoreApplication>

namespace InstallErrors {

void stopWithError(const QString &text)
{
    Interaction::showBox(Interaction::BoxKind::Warning,
                         QCoreApplication::translate("Downloader", "Error"), text);
    Interaction::requestExit(0);
}

QString notEnoughDiskSpaceText(const SpaceShortage &shortage)
{
    return QCoreApplication::translate("Downloader",
                                       "Not enough disk space in:\n%1\n\nNeeded: %2\nAvailable: "
                                       "%3\n\nFree up some space and start again.")
            .arg(shownPath(shortage.folder), formatBytes(shortage.needed),
                 formatBytes(shortage.available));
}

QString doesNotMatchListText(const QString &savePath, const QString &urlText)
{
    return QCoreApplication::translate("Downloader",
                                       "The downloaded file does not match the update list:\n%1"
                                       "\n\nURL: %2\n\nThe application will now exit.")
            .arg(shownPath(savePath), shownMirrorText(urlText));
}

} // namespace InstallErrors

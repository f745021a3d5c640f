#pragma once

#include "install/durablefile.h"
#include "install/installerrors.h"

#include <QString>

#include <optional>

class IncomingFile;

// Puts bodies that matched their listed content where the list says: the folders made with
// full access, as every folder of the files directory, then the body renamed over what was
// there. Every file placed is remembered until the batch brings them all to the disk.
class FilePlacement
{
public:
    struct Failure
    {
        InstallErrors::Target target; // the folder could not be made, or the file placed
        QString path;
        QString systemError;
    };
    // Nothing when the body is at savePath, which the log then tells.
    std::optional<Failure> place(IncomingFile &body, const QString &savePath);
    // Brings every file placed since the last call to the disk; false, with error naming
    // the path and the system's error, when that failed.
    bool syncPlaced(QString *error) { return placed.flush(error); }
    bool hasPlaced() const { return !placed.isEmpty(); }

private:
    PendingSync placed;
};

#pragma once

#include <QString>

// Archives are unpacked into a staging folder inside the files directory and only then
// moved into place, so an unpacking that fails or is cut short never leaves the previous
// content half replaced. Plain functions on paths, usable from any thread.
namespace StagedUnpacking {

// Names of the staging folders, so leftovers of a killed run are known for the starter's own.
QString stagingPrefix();
QString setAsidePrefix();

// A new empty folder named stagingPrefix() plus a random part, in parent; empty on failure.
QString createStagingFolder(const QString &parent);
// Removes the staging and set-aside folders an earlier run left in parent.
void removeLeftovers(const QString &parent, const QString &filesDir);

// Moves everything below staging into destination, replacing files of the same name and
// merging into folders that exist. Each place must lie inside filesDir on disk. Removes
// staging afterwards. False with a reason on the first failure.
bool mergeInto(const QString &staging, const QString &destination, const QString &filesDir,
               QString *error);

enum class Swap {
    Done,
    OldInUse, // the previous folder could not be moved away (a running program holds it)
    Failed,
};

// Puts staging in the place of destination. The previous folder is first moved aside
// whole (a link there is removed itself), then removed; one that cannot be removed stays
// aside and goes with the next leftovers. error gets the reason of a failure.
Swap swapInto(const QString &staging, const QString &destination, const QString &filesDir,
              QString *error);

} // namespace StagedUnpacking

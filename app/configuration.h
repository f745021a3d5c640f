#pragma once

#include <QString>

// Compiled-in configuration. The repository and website values come from the build
// (CMake cache variables of the same names); the rest is fixed.
extern const QString APPLICATION_NAME;
extern const QString FILES_DIR;
extern const QString FILES_REPOSITORY_PRIMARY;
extern const QString FILES_REPOSITORY_RESERVE;
extern const QString FILES_REPOSITORY_BACKUP;
extern const QString WEBSITE_URL;
// The minisign public key manifests must be signed with (its base64 line; several keys
// separated by spaces while one replaces another); empty for a build that reads unsigned
// repositories.
extern const QString REPOSITORY_PUBLIC_KEY;
// Empty in the shipped starter. Test builds name an environment variable that gives the
// home the files directory lies in, on every platform (Windows asks the system for the
// profile folder and ignores HOME).
extern const QString HOME_VARIABLE;
extern const QString PROGRESS_COLOR_0;
extern const QString PROGRESS_COLOR_50;
extern const QString PROGRESS_COLOR_100;
extern const QString PROGRESS_GRADIENT_X2;
extern const QString PROGRESS_GRADIENT_Y2;

// Process-wide state shared by the engine, the window and the launcher start.
// The repository trio is always primary/false/false, reserve/true/false or
// backup/false/true, and every writer sets all three.
extern QString jvmPath;
extern QString currentRepository;
extern bool usingReserve;
extern bool usingBackup;

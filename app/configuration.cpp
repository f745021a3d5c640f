/*
 * Holds the program's fixed strings and its few mutable globals. The header's extern declarations
 * give the const objects external linkage; without them each would be private to this file and
 * users elsewhere would not link.
 */
#include "app/configuration.h"

#include "buildsettings.h"

// Definition order is initialisation order: currentRepository copies the primary
// base, so it must come after the constants.
const QString APPLICATION_NAME = QStringLiteral("Vellamorin");
const QString FILES_DIR = QStringLiteral("Vellamorin");
// The macro must expand to a quoted literal, since QStringLiteral builds the string at compile
// time.
const QString FILES_REPOSITORY_PRIMARY = QStringLiteral(STARTER_FILES_REPOSITORY_PRIMARY);
const QString FILES_REPOSITORY_RESERVE = QStringLiteral(STARTER_FILES_REPOSITORY_RESERVE);
const QString FILES_REPOSITORY_BACKUP = QStringLiteral(STARTER_FILES_REPOSITORY_BACKUP);
const QString WEBSITE_URL = QStringLiteral(STARTER_WEBSITE_URL);
const QString REPOSITORY_PUBLIC_KEY = QStringLiteral(STARTER_REPOSITORY_PUBLIC_KEY);
const QString HOME_VARIABLE = QStringLiteral(STARTER_HOME_VARIABLE);
const QString PROGRESS_COLOR_0 = QStringLiteral("#FF5F6D");
const QString PROGRESS_COLOR_50;
const QString PROGRESS_COLOR_100 = QStringLiteral("#FFC371");
const QString PROGRESS_GRADIENT_X2 = QStringLiteral("1");
const QString PROGRESS_GRADIENT_Y2 = QStringLiteral("0");

QString jvmPath;
QString currentRepository = FILES_REPOSITORY_PRIMARY;
// Both flags false match the primary base above.
bool usingReserve = false;
bool usingBackup = false;

#pragma once

#include <QStringList>

class QLocale;
class QTranslator;

// Qt's own catalogue (qtbase_*.qm), which translates what Qt draws itself: the standard
// buttons of the boxes. The Windows folder carries it in translations\ beside starter.exe;
// elsewhere it comes with Qt (Debian: qt6-translations-l10n).
namespace QtCatalogue {

// Where it is looked for, in this order: translations beside the program, then Qt's.
QStringList folders();
// Loads the catalogue for locale's language into translator; false when none is found.
bool load(QTranslator &translator, const QLocale &locale);

} // namespace QtCatalogue

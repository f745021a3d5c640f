/*
 * Tries the folders in order and stops at the first qtbase catalogue that loads for the locale;
 * installing the translator stays with the caller.
 */
#include "app/qtcatalogue.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace QtCatalogue {

QStringList folders()
{
    QStringList found{QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    // Both entries can name one folder, which needs no second search.
    found.removeDuplicates();
    return found;
}

bool load(QTranslator &translator, const QLocale &locale)
{
    for (const QString &folder : folders()) {
        if (translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder))
            return true;
    }
    return false;
}

} // namespace QtCatalogue

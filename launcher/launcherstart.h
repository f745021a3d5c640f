#pragma once

#include <QString>
#include <QStringList>

#include "engine/repositorylayout.h"

namespace Tools {

// The Java arguments for the starter's own argument list and the repository in use.
QStringList javaArgumentsFor(const QStringList &starterArguments, const QString &repository,
                             const QString &stagedJar);

} // namespace Tools

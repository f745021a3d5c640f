#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// What keeps the runtime zip (its content in zipFile) from giving players of os a Java that
// starts: the starter unpacks it into updates/java, whatever its name, and runs bin/java
// from there.
// expected maps each jvm_files path inside the runtime to its MD5.
QStringList runtimeArchiveProblems(const QString &zipFile, const QString &os,
                                   const QHash<QString, QString> &expected);

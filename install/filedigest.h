#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

// The digest of a file's whole content, read in large chunks without Qt's small-block
// buffering, so memory stays flat whatever the file's size. Empty when it cannot be read.
QByteArray fileDigest(const QString &path, QCryptographicHash::Algorithm algorithm);

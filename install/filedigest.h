#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <atomic>

// The digest of a file's whole content, read in large chunks without Qt's small-block
// buffering, so memory stays flat whatever the file's size. Empty when it cannot be read,
// or when stop is set while it is being read.
QByteArray fileDigest(const QString &path, QCryptographicHash::Algorithm algorithm,
                      const std::atomic<bool> *stop = nullptr);

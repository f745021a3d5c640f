#pragma once

#include "install/digest.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>

#include <atomic>

// The digest of a file's whole content, read in large chunks without Qt's small-block
// buffering, so memory stays flat whatever the file's size. Empty when it cannot be read,
// or when stop is set while it is being read.
QByteArray fileDigest(const QString &path, Digest::Algorithm algorithm,
                      const std::atomic<bool> *stop = nullptr);

// Several digests of the same content in one read, in the order of algorithms; an empty
// list when the file cannot be read or stop is set.
QByteArrayList fileDigests(const QString &path, const QList<Digest::Algorithm> &algorithms,
                           const std::atomic<bool> *stop = nullptr);

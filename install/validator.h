#pragma once

#include <QJsonArray>

namespace Validator {

// The entries whose file under the files directory is missing or has another MD5
// digest than the entry's lowercase "hash", in input order and unchanged.
QJsonArray checkFiles(const QJsonArray &entries);

// Lowercase hex MD5 of a file's content; empty if it cannot be read.
QString md5OfFile(const QString &path);

} // namespace Validator

#pragma once

#include <QString>

// What the starter accepts, for the repository tool's checks.
bool isKnownOs(const QString &os);
bool isAcceptedVersion(const QString &version);
bool isLowercaseMd5(const QString &hash);

// Empty when a manifest path is safe to serve and to store; otherwise what is wrong.
QString pathProblem(const QString &path);

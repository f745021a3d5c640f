#pragma once

#include <QString>
#include <QStringList>

// What a folder given to the build holds, every name relative to it and sorted.
struct SourceTree
{
    QStringList files; // regular files
    QStringList links; // symbolic links, not followed
    // Names the file system holds as bytes that are not UTF-8, shown with replacement
    // characters; no URL or manifest can name them.
    QStringList undecodable;
    QStringList special; // pipes, sockets and devices
};

SourceTree readSourceTree(const QString &dir);

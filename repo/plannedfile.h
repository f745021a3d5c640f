#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// One file of the tree a build is about to write: where its content comes from and how it
// differs from what the output already holds.
struct PlannedFile
{
    enum Change { Unchanged, New, Changed, Mode };

    QString path;       // in the repository
    QString from;       // local file with the content, or
    QByteArray content; // the content itself, when made in memory
    qint64 size = 0;
    QString md5;
    Change change = New;

    // Hashes from and compares it with output + path. False with a reason when unreadable.
    static bool fromFile(const QString &from, const QString &path, const QString &output,
                         PlannedFile *file, QString *error);
    static PlannedFile fromBytes(const QByteArray &content, const QString &path,
                                 const QString &output);

    // Writes it into output when it changed, atomically, with the served mode, creating
    // its folders (made enterable by all; folders already made are in folders).
    bool write(const QString &output, QSet<QString> *folders, QString *error) const
    {
        return makeFolders(output, folders, error) && writeInto(output, error);
    }
    // The two steps of write(): the folders, made one file after another, then the file
    // itself, which may be written beside others on other threads.
    bool makeFolders(const QString &output, QSet<QString> *folders, QString *error) const;
    bool writeInto(const QString &output, QString *error) const;
    // "new PATH", "changed PATH", "mode PATH"; empty when unchanged.
    QString changeLine() const;
};

// The lowercase hexadecimal MD5 of a file's content; empty when it cannot be read.
QString md5HexOfFile(const QString &path);

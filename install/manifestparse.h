#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <atomic>

// A manifest reply read into what the up-to-date check compares: bounded, parsed, checked
// and turned into the file list, the runtime list and their local paths. A manifest of
// 200,000 entries takes a quarter of a second of this, so it runs on a worker thread: it
// touches nothing but its arguments.
namespace ManifestParse {

enum class Verdict {
    Accepted,
    TooLarge,           // more values or entries than ManifestBounds allows
    NotAManifest,       // no JSON object with a "version" text
    UnsupportedVersion, // neither "2.0" nor "3.0"
    WeakDigests,        // signatures required, but an entry lacks what the download check needs
    Unverifiable,       // an entry that cannot be verified, or a conflict between two
    Stopped,
};

struct Options
{
    QString filesDir; // ends in "/"
    bool signaturesRequired = false;
    bool caseInsensitiveDisk = false;
};

struct Result
{
    Verdict verdict = Verdict::Stopped;
    QString problem; // TooLarge, WeakDigests, Unverifiable: what is wrong, for the log
    QString version; // as listed, when it is a text
    QString jvmDir;  // as listed
    // Accepted only: the "files" entries with their paths as they land below the files
    // directory, the "jvm_files" entries with their paths moved below desiredJvmDir(),
    // the "jvm_zip" value as listed, and the local path of every listed entry, the
    // files' first.
    QJsonArray files;
    QJsonArray runtime;
    QJsonValue jvmZip;
    QStringList localPaths;
    // Once compared with the local files, also off the GUI thread: the entries to fetch
    // of each list, and whether the runtime archive is itself one of the listed files.
    QJsonArray outdatedFiles;
    QJsonArray outdatedRuntime;
    bool runtimeArchiveListed = false;
};

// Where the runtime lies below the files directory, whatever "jvm_dir" the repository uses.
QString desiredJvmDir();

bool isAcceptedVersion(const QString &version);

// Reads body, giving it up as soon as it is parsed. Returns early with Stopped once stop
// is raised (checked between steps and every few thousand entries).
Result parse(QByteArray body, const Options &options, const std::atomic<bool> &stop);

} // namespace ManifestParse

#pragma once

#include "install/digest.h"

#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

// The digests of files while another thread writes them (an extraction), computed on
// threads of their own that read each file close behind its writer, never past the bytes
// reported written. The writer never waits for them, and nothing is held in memory: the
// bytes just written are still in the system's cache. Every call comes from the writer.
class BackgroundDigests
{
public:
    // The pieces each file is read and hashed in.
    static constexpr qint64 readSize = 1 << 20;

    explicit BackgroundDigests(const QList<Digest::Algorithm> &algorithms);
    // Stops the threads; digests not yet taken are dropped.
    ~BackgroundDigests();
    BackgroundDigests(const BackgroundDigests &) = delete;
    BackgroundDigests &operator=(const BackgroundDigests &) = delete;

    // A file named name (the key of its digests) is being written at path.
    void begin(const QString &name, const QString &path);
    // Its first size bytes are written.
    void written(qint64 size);
    // It is complete and closed.
    void end();

    // Waits for the digests. Each name's raw digests, in the order of the algorithms; a
    // file that could not be read meanwhile has none.
    QHash<QString, QByteArrayList> finish();

private:
    struct Shared;
    std::unique_ptr<Shared> shared;
    qint64 reported = 0;
};

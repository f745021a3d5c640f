#pragma once

#include "install/digest.h"

#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

// The digests of a sequence of named byte streams (the files an extraction writes),
// computed on threads of their own, one per algorithm, while the caller goes on producing
// the bytes. Pieces are copied into chunks; a bounded number of chunks is in flight, so
// memory stays flat and a digest that falls behind holds the producer back. All calls
// come from one thread.
class BackgroundDigests
{
public:
    static constexpr qsizetype chunkSize = 512 << 10;

    explicit BackgroundDigests(const QList<Digest::Algorithm> &algorithms);
    // Stops the threads; digests not yet taken are dropped.
    ~BackgroundDigests();
    BackgroundDigests(const BackgroundDigests &) = delete;
    BackgroundDigests &operator=(const BackgroundDigests &) = delete;

    void begin(const QString &name);
    void add(QByteArrayView piece);
    void end();

    // Waits for the last digest. Each name's raw digests, in the order of the algorithms.
    QHash<QString, QByteArrayList> finish();

private:
    struct Shared;
    void pushChunk(bool endsStream);

    std::unique_ptr<Shared> shared;
    QByteArray current;
    int stream = -1;
};

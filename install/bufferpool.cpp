#include "install/bufferpool.h"

QByteArray BufferPool::fill(qsizetype size, const std::function<qint64(char *, qint64)> &read)
{
    size = qBound(qsizetype(0), size, bufferBytes);
    QByteArray *buffer = nullptr;
    for (QByteArray &candidate : buffers) {
        if (candidate.isDetached()) {
            buffer = &candidate;
            break;
        }
    }
    QByteArray unpooled;
    if (!buffer && int(buffers.size()) < maximumKept) {
        buffers.emplace_back();
        buffer = &buffers.back();
        buffer->reserve(bufferBytes);
    }
    if (!buffer)
        buffer = &unpooled; // every kept buffer is held: this one goes when its holder lets go
    buffer->resize(size);   // a kept buffer has the capacity
    const qint64 count = size > 0 ? read(buffer->data(), size) : 0;
    if (count <= 0) {
        buffer->resize(0);
        return QByteArray();
    }
    buffer->resize(qsizetype(count));
    return *buffer;
}

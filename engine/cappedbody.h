#pragma once

#include <QByteArray>

class QIODevice;

// The body of a short answer (a manifest, its signature), taken from its reply as it
// arrives: Qt then reads the connection only as fast as the body is taken, whatever the
// mirror sends. Once the body passes its cap it is dropped, and no more of it is kept.
class CappedBody
{
public:
    void reset(qint64 maximumBytes);
    // Takes whatever the reply holds; false once the body is larger than its cap.
    bool take(QIODevice *reply);
    bool tooLarge() const { return overCap; }
    // Every byte taken, kept or not.
    qint64 size() const { return taken; }
    // The body, which is left empty.
    QByteArray release();

private:
    QByteArray data;
    qint64 cap = 0;
    qint64 taken = 0;
    bool overCap = false;
};

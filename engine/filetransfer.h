#pragma once

#include "engine/cappedbody.h"
#include "engine/lowspeedlimit.h"
#include "install/fileplacement.h"
#include "install/heldfile.h"
#include "install/incomingfile.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QNetworkReply>

class NetworkAccess;
class QNetworkRequest;

// One request at a time under two watchdogs (the wait for the first byte, and a stall)
// and a low-speed rule; for a file, its body written aside and checked as it arrives,
// and kept when the transfer ends early, so the next request asks only for the rest
// (Range: bytes=N-), on any mirror and after a restart.
//
// With a core to spare, the body's digests are computed on threads of their own while it
// is written (IncomingFile); the caller sees the same either way, except that a body that
// came whole may be set aside until they are done (HeldFile) while the next file comes.
class FileTransfer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileTransfer)

public:
    struct Watchdogs
    {
        int requestMs;                // until the first byte
        int stallMs;                  // without progress
        qint64 minimumBytesPerSecond; // slower over a stall interval is no progress
    };
    // An attempt that brought at least this much earns its mirror another try first.
    static constexpr qint64 sameMirrorAgainBytes = 1 << 20;
    static constexpr int attemptsPerMirror = 5;
    // What Qt may hold of a body before it stops reading the connection. Qt drops
    // the bytes it held back when the connection then breaks, so a buffer that is often
    // full would lose the end of every cut attempt; this one fills only while the event
    // loop falls 16 MiB behind the network, and still bounds the memory.
    static constexpr qint64 replyBufferBytes = qint64(16) << 20;

    explicit FileTransfer(QObject *parent = nullptr);
    ~FileTransfer() override;

    // A new file: its attempts start at none, and a partial an earlier start left of it
    // is picked up.
    void beginFile(const QString &filesDir, const ExpectedContent &expected);
    // A short answer (the manifest, its signature) is held in memory up to maximumBytes;
    // a larger one is aborted with abortReason.
    struct AnswerLimit
    {
        qint64 maximumBytes;
        QString abortReason;
    };

    // Sends the request for the file, from mirror; with bytes kept, it asks for the rest.
    QNetworkReply *startFile(NetworkAccess &network, const QNetworkRequest &request,
                             const QString &mirror, const Watchdogs &watchdogs);
    // Sends a request whose body is no file: it is taken into answer() as it comes.
    QNetworkReply *startAnswer(NetworkAccess &network, const QNetworkRequest &request,
                               const QString &mirror, const Watchdogs &watchdogs,
                               const AnswerLimit &limit);
    // The request has ended: the watchdogs stop.
    void stop();
    bool watching() const { return requestTimer.isActive() || stallTimer.isActive(); }

    // Takes what the reply has ready into the body; asks for an abort when it cannot go on.
    void takeBody(QNetworkReply *reply);
    // The rest of a reply that finished well; false when the body could not be written
    // or was too large.
    bool finishBody(QNetworkReply *reply);
    IncomingFile &body() { return *incoming; }
    // The body that came whole is set aside with where it goes, to be placed once its
    // digests agree with the list, while the next file is written into another body.
    void holdBody(const QString &savePath, const HeldFile::Origin &origin);
    bool holdsFile() const { return held.isHolding(); }
    // Waits for the file set aside, placed if it matched; nothing when none is.
    std::optional<HeldFile::Outcome> settleHeldFile() { return held.settle(placed); }
    // Where the bodies go in the end, and the batch's sync of them.
    FilePlacement &placement() { return placed; }
    // The body of a short answer; the rest of a reply that finished is taken first.
    CappedBody &answer(QNetworkReply *reply);
    // Forgets the body and removes what was written of it: the next request starts over.
    void discardBody();

    // The change to the batch's byte counter that a progress report of the current
    // request brings.
    qint64 countReport(qint64 bytesReceived);
    // After the request ended: the change that leaves only the bytes kept counted.
    qint64 settle();
    // Bytes the current request has brought, by its reports.
    qint64 requestBytes() const { return reported; }
    qint64 requestElapsedMs() const { return clock.isValid() ? clock.elapsed() : 0; }

    // Where the current request started in the file.
    qint64 resumedAt() const { return requestFrom; }
    // Whether any request of this file went on from kept bytes.
    bool wasResumed() const { return resumed; }
    // After an early end: whether mirror gets the next try, ahead of the fail-over order.
    bool deservesAnotherTry(const QString &mirror) const;
    // The mirror answered a request for the rest with 416 or another range.
    bool rangeRefused() const { return refusedRange; }

signals:
    void abortWanted(const QString &reason);

private:
    QNetworkReply *start(NetworkAccess &network, QNetworkRequest request, const QString &mirror,
                         const Watchdogs &watchdogs, bool withBody);
    void takeAnswer(QNetworkReply *reply);
    bool acceptsBody(QNetworkReply *reply);
    bool isCurrent(const QNetworkReply *reply) const { return reply && reply == current.data(); }
    void onProgress(const QNetworkReply *reply, qint64 bytesReceived);
    // Restarts the stall watchdog when the bytes so far are progress by lowSpeed.
    void noteBytesReceived(qint64 bytesReceived);

    // Shared by the body being written and the one set aside.
    std::shared_ptr<BodyResources> resources = std::make_shared<BodyResources>();
    std::unique_ptr<IncomingFile> incoming = std::make_unique<IncomingFile>(resources);
    HeldFile held;
    FilePlacement placed;
    CappedBody shortAnswer;
    QString answerTooLargeReason;
    QString filesDirectory;
    QPointer<QNetworkReply> current;
    QTimer requestTimer;
    // Looks at the digests of the file set aside until they are in.
    QTimer heldCheck;
    QTimer stallTimer;
    LowSpeedLimit lowSpeed;
    QElapsedTimer clock;
    qint64 expectedSize = -1;
    QHash<QString, int> attempts; // of this file, by mirror
    qint64 requestFrom = 0;       // bytes kept when the request started
    qint64 reported = 0;          // bytes the request's reports counted
    qint64 arrived = 0;           // bytes of the request's body that came, as they came
    qint64 counted = 0;           // bytes of this file in the batch's counter
    enum class Answer { Pending, Accepted, Ignored };
    Answer bodyAnswer = Answer::Pending;
    bool resumed = false;
    bool refusedRange = false;
    bool fileRequest = false;
};

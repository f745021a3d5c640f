#pragma once

#include "engine/repositoryurls.h"
#include "install/fileplacement.h"

#include <QString>

#include <memory>
#include <optional>

class IncomingFile;

// A file that came whole, set aside while the next one downloads so that its digests finish
// meanwhile. It is placed as soon as they agree with the list, and always before any later
// file is: settle() waits for them.
class HeldFile
{
public:
    // Where the file came from, for the log and for the fail-over of a file that turns
    // out not to be the listed one.
    struct Origin
    {
        FileRequest request;
        bool resumed = false; // whether any of its requests went on from kept bytes
        qint64 bytes = 0;     // its size, and its bytes in the batch's count
    };
    struct Outcome
    {
        QString savePath;
        Origin origin;
        // Empty when the file is what the list says.
        QString mismatch;
        // Set when it matched but could not be placed.
        std::optional<FilePlacement::Failure> failure;
    };

    HeldFile();
    ~HeldFile();

    // body has taken its last piece.
    void hold(std::unique_ptr<IncomingFile> body, const QString &savePath, const Origin &origin);
    bool isHolding() const { return body != nullptr; }
    // Held, and its digests not judged yet.
    bool awaitsDigests() const { return body && !outcome; }
    // Places the file when its digests are in and agree; never waits.
    void placeIfChecked(FilePlacement &placement);
    // Waits for the digests, places the file if it matches and removes it if not; nothing
    // when no file is held. The emptied body is kept for takeBody().
    std::optional<Outcome> settle(FilePlacement &placement);
    // The body of the last file settled, for the next file to be written into.
    std::unique_ptr<IncomingFile> takeBody() { return std::move(spent); }

private:
    void placeNow(FilePlacement &placement);

    std::unique_ptr<IncomingFile> body;
    std::unique_ptr<IncomingFile> spent;
    QString savePath;
    Origin origin;
    std::optional<Outcome> outcome; // once the digests were judged
};

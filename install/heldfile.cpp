#include "install/heldfile.h"

#include "install/incomingfile.h"

HeldFile::HeldFile() = default;

// A body never judged stays a partial for the next start, or goes with its temporary file.
HeldFile::~HeldFile() = default;

void HeldFile::hold(std::unique_ptr<IncomingFile> held, const QString &path, const Origin &from)
{
    Q_ASSERT(!body); // one at a time: the last one is settled before the next comes whole
    body = std::move(held);
    savePath = path;
    origin = from;
    outcome.reset();
}

void HeldFile::placeIfChecked(FilePlacement &placement)
{
    if (body && !outcome && body->isChecked())
        placeNow(placement);
}

std::optional<HeldFile::Outcome> HeldFile::settle(FilePlacement &placement)
{
    if (!body)
        return std::nullopt;
    if (!outcome)
        placeNow(placement);
    spent = std::move(body);
    return std::exchange(outcome, std::nullopt);
}

void HeldFile::placeNow(FilePlacement &placement)
{
    outcome = Outcome{savePath, origin, body->mismatch(), std::nullopt};
    if (!outcome->mismatch.isEmpty()) {
        body->discard();
        return;
    }
    outcome->failure = placement.place(*body, savePath);
    if (outcome->failure)
        body->discard();
}

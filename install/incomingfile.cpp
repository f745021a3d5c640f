#include "install/incomingfile.h"

#include "install/permissions.h"
#include "install/replacingfile.h"

#include <QNetworkReply>
#include <QTemporaryFile>

IncomingFile::IncomingFile() = default;
IncomingFile::~IncomingFile() = default;

void IncomingFile::begin(const QString &filesDir, const ExpectedContent &expected)
{
    discard();
    failure.clear();
    directory = filesDir;
    check = ContentCheck(expected);
}

void IncomingFile::discard()
{
    file.reset(); // removes the temporary file
    check = ContentCheck();
    bytesTaken = 0;
    failed = false;
}

namespace {

bool copyInto(QFile &source, const QString &savePath, QString *failure)
{
    ReplacingFile target(savePath);
    if (!target.open()) {
        *failure = target.errorString();
        return false;
    }
    while (!source.atEnd()) {
        const QByteArray piece = source.read(1 << 20);
        if (piece.isEmpty() || target.device().write(piece) != piece.size()) {
            *failure = target.device().errorString();
            return false;
        }
    }
    applyFullAccessPermissions(target.device());
    if (target.commit())
        return true;
    *failure = target.errorString();
    return false;
}

} // namespace

bool IncomingFile::write(const QByteArray &piece)
{
    if (failed || !check.add(piece))
        return false;
    bytesTaken += piece.size();
    if (piece.isEmpty())
        return true;
    if (!file) {
        file = std::make_unique<QTemporaryFile>(directory + QStringLiteral(".download-XXXXXX"));
        if (!file->open()) {
            failed = true;
            failure = file->errorString();
            return false;
        }
    }
    if (file->write(piece) != piece.size()) {
        failed = true;
        failure = file->errorString();
    }
    return !failed;
}

bool IncomingFile::take(QNetworkReply *reply)
{
    while (reply->bytesAvailable() > 0) {
        if (!write(reply->read(pieceSize)))
            return false;
    }
    return true;
}

bool IncomingFile::finish(QNetworkReply *reply)
{
    while (reply->bytesAvailable() > 0) {
        if (!write(reply->read(pieceSize)))
            return false;
    }
    if (check.tooLarge())
        return false;
    if (!file && !failed) {
        // An empty body still makes a file.
        file = std::make_unique<QTemporaryFile>(directory + QStringLiteral(".download-XXXXXX"));
        failed = !file->open();
    }
    if (!failed && !file->flush())
        failed = true;
    if (failed && file && failure.isEmpty())
        failure = file->errorString();
    return !failed;
}

bool IncomingFile::moveTo(const QString &savePath)
{
    if (!file || failed)
        return false;
    applyFullAccessPermissions(*file);
    const QString temporaryPath = releaseTemporaryFile(file);
    std::error_code renameFailure;
    if (renameOver(temporaryPath, savePath, &renameFailure)) {
        placed.add(savePath);
        return true;
    }
    failure = QString::fromStdString(renameFailure.message());
    // The target lies on another file system (a folder mounted inside the files
    // directory): copy it into place there instead.
    QFile source(temporaryPath);
    const bool copied = source.open(QIODevice::ReadOnly) && copyInto(source, savePath, &failure);
    source.remove();
    if (copied)
        placed.add(savePath);
    return copied;
}

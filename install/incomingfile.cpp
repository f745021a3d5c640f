#include "install/incomingfile.h"

#include "app/pathsafety.h"
#include "install/permissions.h"
#include "install/replacingfile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTemporaryFile>
#include <QThread>

#include <cctype>

namespace {

const QLatin1String partialPrefix(".partial-");

bool isDigest(const QByteArray &md5)
{
    if (md5.size() != 32)
        return false;
    for (const char c : md5) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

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

BodyResources::BodyResources()
    : digestThreads(QThread::idealThreadCount() > 1 ? std::make_unique<DigestThreads>() : nullptr)
{
}

IncomingFile::IncomingFile(std::shared_ptr<BodyResources> resources)
    : resources(std::move(resources))
{
}

IncomingFile::~IncomingFile() = default; // a partial stays on disk for the next start

QString IncomingFile::partialNameFor(const QByteArray &md5)
{
    if (!isDigest(md5))
        return QString();
    return partialPrefix + QString::fromLatin1(md5.toLower());
}

void IncomingFile::begin(const QString &filesDir, const ExpectedContent &expected, bool resumable)
{
    file.reset();
    check = ContentCheck(expected, resources->digestThreads.get());
    bytesTaken = 0;
    failed = false;
    failure.clear();
    directory = filesDir;
    expectedContent = expected;
    const QString name = resumable ? partialNameFor(expected.md5) : QString();
    partialPath = name.isEmpty() ? QString() : PathSafety::writablePath(filesDir, name);
    pickUpPartial();
}

void IncomingFile::pickUpPartial()
{
    if (partialPath.isEmpty() || !QFileInfo::exists(partialPath))
        return;
    // Something else under the partial's name is not written through: the body goes to a
    // temporary file, and the start after removes the name.
    if (PathSafety::isLink(partialPath) || !QFileInfo(partialPath).isFile()) {
        partialPath.clear();
        return;
    }
    if (!open())
        return;
    // The digest state is rebuilt from the bytes already there; the next request asks
    // for the rest. A partial as long as the listed size (a start that ended after the
    // last byte came, before the file was placed) keeps all but that byte: a mirror answers
    // a request for nothing more with 416, and the file would come whole once more.
    qint64 keep = file->size();
    if (expectedContent.size && keep == *expectedContent.size && keep > 0)
        --keep;
    if (keep < file->size() && !file->resize(keep)) {
        qWarning().noquote() << QStringLiteral("[Download] Partial download cannot be used, "
                                               "starting over path=%1 error=%2")
                                        .arg(partialPath, file->errorString());
        restart();
        return;
    }
    while (!file->atEnd()) {
        const QByteArray piece = file->read(pieceSize);
        if (piece.isEmpty() || !check.add(piece)) {
            qWarning().noquote() << QStringLiteral("[Download] Partial download cannot be "
                                                   "used, starting over path=%1 error=%2")
                                            .arg(partialPath, check.tooLarge()
                                                                      ? QStringLiteral("too large")
                                                                      : file->errorString());
            restart();
            return;
        }
        bytesTaken += piece.size();
    }
    qDebug().noquote() << QStringLiteral("[Download] Picked up partial download path=%1 bytes=%2")
                                  .arg(partialPath, QString::number(bytesTaken));
}

bool IncomingFile::open()
{
    // A body begun without a folder belongs to no file: nothing is written for it.
    if (directory.isEmpty()) {
        failed = true;
        failure = QStringLiteral("no file is being downloaded");
        return false;
    }
    std::unique_ptr<QFile> opened;
    bool ok = false;
    if (partialPath.isEmpty()) {
        auto temporary
                = std::make_unique<QTemporaryFile>(directory + QStringLiteral(".download-XXXXXX"));
        ok = temporary->open();
        opened = std::move(temporary);
    } else {
        opened = std::make_unique<QFile>(partialPath);
        ok = opened->open(QIODevice::ReadWrite);
    }
    if (ok) {
        file = std::move(opened);
        return true;
    }
    failed = true;
    failure = opened->errorString();
    return false;
}

bool IncomingFile::canResume() const
{
    return !partialPath.isEmpty() && file && !failed && !check.tooLarge() && bytesTaken > 0;
}

void IncomingFile::restart()
{
    check = ContentCheck(expectedContent, resources->digestThreads.get());
    bytesTaken = 0;
    if (file && !failed && !(file->resize(0) && file->seek(0))) {
        failed = true;
        failure = file->errorString();
    }
}

void IncomingFile::discard()
{
    if (file && !partialPath.isEmpty()) {
        file->close();
        file->remove();
    }
    file.reset(); // a temporary file is removed with it
    // The next body is held to the same expectations.
    check = ContentCheck(expectedContent, resources->digestThreads.get());
    bytesTaken = 0;
    failed = false;
}

bool IncomingFile::write(const QByteArray &piece)
{
    if (failed || !check.add(piece))
        return false;
    bytesTaken += piece.size();
    if (piece.isEmpty())
        return true;
    if (!file && !open())
        return false;
    // A write the disk took only part of is asked for the rest: Qt reports the system's
    // error (a full disk) only for a write that took nothing.
    for (qint64 written = 0; written < piece.size();) {
        const qint64 count = file->write(piece.constData() + written, piece.size() - written);
        if (count <= 0) {
            failed = true;
            failure = file->errorString();
            break;
        }
        written += count;
    }
    return !failed;
}

bool IncomingFile::take(QNetworkReply *reply)
{
    while (reply->bytesAvailable() > 0) {
        if (!write(nextPiece(reply)))
            return false;
    }
    return true;
}

QByteArray IncomingFile::nextPiece(QNetworkReply *reply)
{
    return resources->pieces.fill(
            qsizetype(qMin(reply->bytesAvailable(), pieceSize)),
            [reply](char *data, qint64 size) { return reply->read(data, size); });
}

bool IncomingFile::finish(QNetworkReply *reply)
{
    if (!take(reply))
        return false;
    if (check.tooLarge())
        return false;
    // An empty body still makes a file.
    if (!file && !failed)
        open();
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
    QString writtenPath = partialPath;
    if (writtenPath.isEmpty()) {
        std::unique_ptr<QTemporaryFile> temporary(static_cast<QTemporaryFile *>(file.release()));
        writtenPath = releaseTemporaryFile(temporary);
    } else {
        file.reset(); // closed: Windows renames no open file
    }
    // Whatever comes next for this file starts empty.
    check = ContentCheck(expectedContent, resources->digestThreads.get());
    bytesTaken = 0;
    std::error_code renameFailure;
    if (renameOver(writtenPath, savePath, &renameFailure))
        return true;
    failure = QString::fromStdString(renameFailure.message());
    // The target lies on another file system (a folder mounted inside the files
    // directory): copy it into place there instead.
    QFile source(writtenPath);
    const bool copied = source.open(QIODevice::ReadOnly) && copyInto(source, savePath, &failure);
    source.remove();
    return copied;
}

/*
 * Hooks into the process to capture boxes, exit requests and log messages, points its home
 * elsewhere, builds zip archives and manifests for tests, and runs a starter binary as a child
 * process. The recorders and TemporaryHome work by scope: the constructor changes process-wide
 * state and the destructor changes it back or clears it. Captured log lines live in file-level
 * variables behind one mutex, so all LogRecorder objects share them. Archive entries pass through
 * writeZip to disk, and zipBytes reads the result back; manifest entries go through
 * listingManifest and manifestJson to become bytes.
 */
#include "testsupport.h"

#include "app/logger.h"
#include "app/tools.h"
#include "engine/repositorylayout.h"
#include "engine/repositoryurls.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QSysInfo>
#include <QTest>

#include <filesystem>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>

BoxRecorder::BoxRecorder()
{
    // Both handlers capture this, so the recorder has to stay at its address while they are
    // installed.
    Interaction::setBoxHandler([this](const Interaction::Box &box) { boxes.append(box); });
    Interaction::setExitHandler([this](int code) { exitCodes.append(code); });
}

BoxRecorder::~BoxRecorder()
{
    // The handlers refer to the lists of this object, so they go before the lists do. Empty ones
    // take their place, not those set earlier.
    Interaction::setBoxHandler({});
    Interaction::setExitHandler({});
}

namespace {

// Qt calls a message handler on whichever thread logs, so each access to the lists takes this
// lock.
QMutex recordedMutex;
QStringList recordedLines;
// Runs parallel to recordedLines: entry i is the time of line i, so both are appended and cleared
// together.
QList<qint64> recordedTimes;
QElapsedTimer recorderClock;
QtMessageHandler handlerBeforeRecorder = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker locker(&recordedMutex);
        // As the session log has it: Qt's own messages may quote a proxy's user.
        recordedLines.append(Logger::withoutCredentials(message));
        recordedTimes.append(recorderClock.elapsed());
    }
    // Forwarding happens after the lock is released, so the earlier handler doesn't hold up other
    // threads. The variable only has to be set; its value doesn't matter.
    if (qEnvironmentVariableIsSet("STARTER_TEST_VERBOSE") && handlerBeforeRecorder)
        handlerBeforeRecorder(type, context, message);
}

} // namespace

LogRecorder::LogRecorder()
{
    // Clearing also starts the clock, which has to run before the first message asks for its
    // elapsed time.
    clear();
    handlerBeforeRecorder = qInstallMessageHandler(recordMessage);
}

LogRecorder::~LogRecorder()
{
    qInstallMessageHandler(handlerBeforeRecorder);
}

QStringList LogRecorder::lines() const
{
    QMutexLocker locker(&recordedMutex);
    return recordedLines;
}

QStringList LogRecorder::linesContaining(const QString &text) const
{
    return lines().filter(text);
}

// Searches a snapshot, case-sensitively, from index from onwards. Passing the previous hit plus
// one checks that one line follows another; a start past the end gives -1.
int LogRecorder::indexOf(const QString &text, int from) const
{
    const QStringList all = lines();
    for (int i = from; i < all.size(); ++i) {
        if (all.at(i).contains(text))
            return i;
    }
    return -1;
}

qint64 LogRecorder::timeOf(const QString &text) const
{
    // Holds the lock over the search and the lookup so that the index fits both lists. Calling
    // lines() in here would lock the non-recursive mutex twice and hang.
    QMutexLocker locker(&recordedMutex);
    for (qsizetype i = 0; i < recordedLines.size(); ++i) {
        if (recordedLines.at(i).contains(text))
            return recordedTimes.at(i);
    }
    return -1;
}

void LogRecorder::clear()
{
    QMutexLocker locker(&recordedMutex);
    recordedLines.clear();
    recordedTimes.clear();
    recorderClock.start();
}

bool symbolicLinksWork()
{
    // The probe runs once per process; later calls return the stored result.
    static const bool work = [] {
        QTemporaryDir dir;
        namespace fs = std::filesystem;
        const fs::path target(dir.filePath(QStringLiteral("target")).toStdU16String());
        const fs::path link(dir.filePath(QStringLiteral("link")).toStdU16String());
        std::error_code failure;
        fs::create_directory(target, failure);
        fs::create_directory_symlink(target, link, failure);
        // A call that reports success isn't enough: symlink_status looks at the link itself,
        // without following it, to see that one was really made.
        return !failure && fs::is_symlink(fs::symlink_status(link, failure));
    }();
    return work;
}

QString filesDirIn(const QString &home)
{
    return Tools::filesDirFor(home, Tools::getOS());
}

QString launcherJarForThisMachine()
{
    return Tools::launcherSourceFor(Tools::getOS(), QSysInfo::currentCpuArchitecture());
}

void setTestHome(QProcessEnvironment &environment, const QString &home)
{
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral(TEST_HOME_VARIABLE), home);
}

TemporaryHome::TemporaryHome()
    : previousHome(qgetenv("HOME"))
    , previousTestHome(qgetenv(TEST_HOME_VARIABLE))
{
    qputenv("HOME", QFile::encodeName(dir.path()));
    qputenv(TEST_HOME_VARIABLE, QFile::encodeName(dir.path()));
}

TemporaryHome::~TemporaryHome()
{
    // The directory is removed only after this body, when dir is destroyed, so by then the
    // variables no longer point into it.
    qputenv("HOME", previousHome);
    qputenv(TEST_HOME_VARIABLE, previousTestHome);
}

QString TemporaryHome::filesDir() const
{
    return Tools::getFilesDir();
}

// The two parts are joined without a separator, so one of them has to bring the slash. Missing
// parent folders are created and an existing file is overwritten.
bool TemporaryHome::writeFile(const QString &relativePath, const QByteArray &content) const
{
    const QString path = filesDir() + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

ZipEntry ZipEntry::file(const QString &name, const QByteArray &data, int mode)
{
    ZipEntry entry;
    entry.name = name;
    entry.data = data;
    entry.mode = mode;
    return entry;
}

ZipEntry ZipEntry::folder(const QString &name)
{
    ZipEntry entry;
    entry.name = name;
    entry.directory = true;
    return entry;
}

// The target must not be empty: writeZip recognises a link by its non-empty symlinkTarget and
// would otherwise write a regular file.
ZipEntry ZipEntry::link(const QString &name, const QString &target)
{
    ZipEntry entry;
    entry.name = name;
    entry.symlinkTarget = target;
    return entry;
}

bool writeZip(const QString &path, const QList<ZipEntry> &entries, bool stored)
{
    archive *writer = archive_write_new();
    archive_write_set_format_zip(writer);
    // Format options have to be set before the archive is opened.
    if (stored)
        archive_write_set_format_option(writer, "zip", "compression", "store");
    bool ok = archive_write_open_filename(writer, QFile::encodeName(path).constData())
              == ARCHIVE_OK;
    for (const ZipEntry &item : entries) {
        if (!ok)
            break;
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, item.name.toUtf8().constData());
        if (item.directory) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (!item.symlinkTarget.isEmpty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink_utf8(entry, item.symlinkTarget.toUtf8().constData());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, mode_t(item.mode));
            // The size goes into the header, so it has to be set before the header is written.
            archive_entry_set_size(entry, item.data.size());
        }
        // A fixed time keeps the entries independent of when the test runs.
        archive_entry_set_mtime(entry, 1700000000, 0);
        ok = archive_write_header(writer, entry) == ARCHIVE_OK;
        // Only regular files with content have a body; data set on a folder or link is ignored.
        if (ok && !item.directory && item.symlinkTarget.isEmpty() && !item.data.isEmpty())
            ok = archive_write_data(writer, item.data.constData(), size_t(item.data.size()))
                 == item.data.size();
        archive_entry_free(entry);
    }
    // Close comes first in the condition so that it runs even after a failed entry; it also writes
    // the zip's central directory, so its failure counts.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

// Returns an empty array when writing fails. The file object is destroyed before the temporary
// directory, so it is closed by the time the directory is removed.
QByteArray zipBytes(const QList<ZipEntry> &entries, bool stored)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    if (!writeZip(path, entries, stored))
        return QByteArray();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QList<ZipEntry> entriesOfDirectory(const QString &dir)
{
    QList<ZipEntry> entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir root(dir);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = root.relativeFilePath(info.filePath());
        // Links are tested first because isDir() follows them and would turn a link to a folder
        // into a folder. symLinkTarget() gives an absolute path, even for a link stored as
        // relative.
        if (info.isSymLink()) {
            entries << ZipEntry::link(name, info.symLinkTarget());
        } else if (info.isDir()) {
            entries << ZipEntry::folder(name);
        } else {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            // Of the permissions only executability is carried over, as one of two modes.
            const int mode = info.isExecutable() ? 0755 : 0644;
            entries << ZipEntry::file(name, file.readAll(), mode);
        }
    }
    // Directory order varies between systems; sorting fixes it and puts a folder before its
    // contents, as "a" sorts before "a/b".
    std::sort(entries.begin(), entries.end(),
              [](const ZipEntry &a, const ZipEntry &b) { return a.name < b.name; });
    return entries;
}

QString md5Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QJsonObject manifestEntry(const QString &path, const QByteArray &content)
{
    return QJsonObject{{QStringLiteral("path"), path},
                       {QStringLiteral("size"), double(content.size())},
                       {QStringLiteral("hash"), md5Hex(content)}};
}

QString manifestPathForThisMachine()
{
    QString path = manifestPathFor(Tools::getOS(), QSysInfo::currentCpuArchitecture(), 0);
    // Cuts the query off: "x.txt?v=1" becomes "x.txt". Without a "?" the index is -1, and left()
    // then returns the whole path.
    return path.left(path.indexOf(QLatin1Char('?')));
}

QByteArray manifestJson(const QJsonObject &manifest)
{
    return QJsonDocument(manifest).toJson(QJsonDocument::Compact);
}

QByteArray listingManifest(const QJsonArray &files)
{
    return manifestJson(QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")},
                                    {QStringLiteral("files"), files}});
}

int runStarterWithLocalMirrors(const QString &binary, const QString &home, const QString &record,
                               QString *output)
{
    QProcess starter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    setTestHome(environment, home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DEMO_LAUNCHER_RECORD"), record);
    starter.setProcessEnvironment(environment);
    // Into a file rather than a pipe: nothing then depends on QProcess reading the output
    // before the starter ends (under Wine a pipe's tail was once lost at that moment).
    starter.setProcessChannelMode(QProcess::MergedChannels);
    const QString outputPath = home + QStringLiteral("/starter-output.txt");
    starter.setStandardOutputFile(outputPath, QIODevice::Truncate);
    // Removes the record of an earlier run, so one found afterwards comes from this run.
    QFile::remove(record);
    starter.start(binary, {});
    // On this return *output is left untouched.
    if (!starter.waitForStarted())
        return -1;
    // Unlike waitForFinished(), this wait processes events, which servers living in this process
    // need in order to answer.
    const bool ended = QTest::qWaitFor(
            [&starter] { return starter.state() == QProcess::NotRunning; }, 60000);
    // Read before the timeout is checked, so a starter that hangs still yields what it printed. A
    // starter still running is killed when the QProcess is destroyed on return.
    QFile captured(outputPath);
    *output = captured.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(captured.readAll())
                                                 : QString();
    if (!ended)
        return -2;
    return starter.exitStatus() == QProcess::NormalExit ? starter.exitCode() : -3;
}

// Steps of 7 alone would repeat every 256 bytes, so i / 251 shifts the pattern by one every 251
// bytes. With seed 0, byte 0 is 0 but byte 256 is (1792 + 1) & 0xff = 1. The seed is added to
// every byte, so seeds 0 and 1 give data that differs at each offset.
QByteArray patterned(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251 + seed) & 0xff);
    return bytes;
}

// An unreadable file and an empty one both give an empty string.
QString readTextFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

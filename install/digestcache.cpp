/*
 * Stores file digests together with the stamp each file had, so that a file whose stamp is
 * unchanged can be answered for without hashing it. Builder writes a header, the entries and a
 * closing MD5; parse() checks that MD5, reads the fields back in the same order and fills either a
 * map of entries or an index of offsets into the raw bytes. trusted() looks in whichever of the
 * two is filled, and fullCheckReason() says why a full check is due, if one is. A change of layout
 * has to be made on the writing and the reading side alike.
 */
#include "install/digestcache.h"

#include "install/digest.h"
#include "install/durablefile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

constexpr quint32 magic = 0x564d4443; // "VMDC"
// parse() refuses any other number, so a change of layout needs a new one; otherwise older files
// would be read as the wrong fields.
constexpr quint32 formatVersion = 3;
constexpr int checksumSize = 16; // MD5 of everything before it

// Prints whole seconds: 1,500,000,000 ns become 1500 ms and show as 1970-01-01T00:00:01Z.
QString timeText(qint64 nanoseconds)
{
    return QDateTime::fromMSecsSinceEpoch(nanoseconds / 1000000).toUTC().toString(Qt::ISODate);
}

} // namespace

std::optional<CachedDigest> DigestCache::trusted(const QString &relativePath,
                                                 const FileStamp &now) const
{
    if (!now.regularFile || !outsideRacyWindow(now))
        return std::nullopt;
    if (!index.isEmpty()) {
        const auto found = index.constFind(QByteArrayView(relativePath.toUtf8()));
        if (found == index.constEnd())
            return std::nullopt;
        const Listed entry = listedAt(*found);
        if (entry.stamp != now)
            return std::nullopt;
        // The listed digests are views into the cache's bytes; copying them lets the result
        // outlive the cache.
        return CachedDigest{entry.stamp, entry.md5.toByteArray(), entry.sha256.toByteArray()};
    }
    const auto found = entries.constFind(relativePath);
    if (found == entries.constEnd() || found->stamp != now)
        return std::nullopt;
    return *found;
}

// A file modified about when the cache was written could change again and keep the same time, so
// its stamp proves nothing. The bound is inclusive: a file modified exactly racyWindow before
// writtenAt passes, one unit later it does not.
bool DigestCache::outsideRacyWindow(const FileStamp &stamp) const
{
    return stamp.modified <= writtenAt - racyWindow;
}

namespace {

// Fixed-size little-endian fields read straight from the bytes: a check of 50,000 files
// spends a few milliseconds here rather than tens.
class Writer
{
public:
    QByteArray bytes;
    // Writes as many bytes as the argument's type has, so changing the type of a field passed here
    // changes the file format.
    template<typename T>
    void number(T value)
    {
        const T little = qToLittleEndian(value);
        bytes.append(reinterpret_cast<const char *>(&little), sizeof(T));
    }
    // Reader::stamp() takes the same five fields in the same order. regularFile is not written, so
    // the reading side has to set it.
    void stamp(const FileStamp &value)
    {
        number(value.device);
        number(value.inode);
        number(value.size);
        number(value.modified);
        number(value.changed);
    }
    void text(const QString &value)
    {
        const QByteArray utf8 = value.toUtf8();
        number(quint32(utf8.size()));
        bytes += utf8;
    }
};

class Reader
{
public:
    explicit Reader(QByteArrayView bytes)
        : begin(bytes.data())
        , at(bytes.data())
        , end(bytes.data() + bytes.size())
    {
    }
    // Stays set once a read runs past the end, and later reads then give zeros or empty views. A
    // caller can therefore read a run of fields and test this once, before using them.
    bool failed = false;
    template<typename T>
    T number()
    {
        T value{};
        if (const char *data = take(sizeof(T)))
            value = qFromLittleEndian<T>(data);
        return value;
    }
    FileStamp stamp()
    {
        FileStamp value;
        value.device = number<quint64>();
        value.inode = number<quint64>();
        value.size = number<qint64>();
        value.modified = number<qint64>();
        value.changed = number<qint64>();
        return value;
    }
    QString text() { return QString::fromUtf8(utf8()); }
    // A 32-bit length, then that many bytes, returned as a view into the input rather than a copy.
    QByteArrayView utf8()
    {
        const quint32 size = number<quint32>();
        const char *data = take(size);
        return data ? QByteArrayView(data, qsizetype(size)) : QByteArrayView();
    }
    QByteArrayView view(qsizetype size)
    {
        const char *data = take(size);
        return data ? QByteArrayView(data, size) : QByteArrayView();
    }
    qsizetype left() const { return end - at; }
    qsizetype offset() const { return at - begin; }

private:
    const char *take(qsizetype size)
    {
        if (failed || size > end - at) {
            failed = true;
            return nullptr;
        }
        const char *data = at;
        at += size;
        return data;
    }
    const char *begin;
    const char *at;
    const char *end;
};

// The counterpart of Builder::add(). The digests have no length in the file: 16 bytes for the MD5,
// then a flag byte that says whether 32 bytes of SHA-256 follow; a flag other than 0 or 1 counts
// as damage.
DigestCache::Listed readEntry(Reader &in)
{
    DigestCache::Listed entry;
    entry.stamp = in.stamp();
    entry.stamp.regularFile = true;
    entry.md5 = in.view(16);
    const quint8 hasSha256 = in.number<quint8>();
    if (hasSha256 == 1)
        entry.sha256 = in.view(32);
    else if (hasSha256 != 0)
        in.failed = true;
    entry.name = in.utf8();
    return entry;
}

// The stamp takes 40 bytes, the MD5 16, the flag 1 and the name's length 4: 61 for an entry with
// no SHA-256 and an empty name. With 610 bytes left, parse() accepts a count of at most 10, which
// keeps a damaged count from reserving huge amounts of memory.
constexpr qsizetype smallestEntry = 5 * 8 + 16 + 1 + 4;

} // namespace

// The header is written here, so its times and current manifest must be final before the builder
// is made. expectedEntries only sizes the reservation; the count in the file comes from the add()
// calls.
DigestCache::Builder::Builder(const DigestCache &header, qsizetype expectedEntries)
{
    Writer out;
    out.bytes.reserve(64 + expectedEntries * 100);
    out.number(magic);
    out.number(formatVersion);
    out.text(header.filesDir);
    out.number(header.writtenAt);
    out.number(header.fullCheckAt);
    const CurrentManifest &current = header.current;
    // Without a current manifest this single zero byte stands in place of the whole block.
    out.number(quint8(current.sha256.isEmpty() ? 0 : 1));
    if (!current.sha256.isEmpty()) {
        out.bytes += current.sha256;
        out.number(quint8(current.signedRepository ? 1 : 0));
        out.text(current.version);
        out.text(current.jvmDir);
        out.number(current.files);
        out.number(current.jvmFiles);
        out.number(quint8(current.unpackedArchives.regularFile ? 1 : 0));
        out.stamp(current.unpackedArchives);
    }
    countAt = out.bytes.size();
    out.number(quint32(0)); // the count, known at the end
    bytes = std::move(out.bytes);
}

// md5 must be 16 raw bytes and sha256 empty or 32, as readEntry() relies on these widths.
void DigestCache::Builder::add(const QString &name, const FileStamp &stamp, QByteArrayView md5,
                               QByteArrayView sha256)
{
    Writer out;
    // Moved into the writer and back, so that adding an entry does not copy all the earlier ones.
    out.bytes = std::move(bytes);
    out.stamp(stamp);
    out.bytes += md5;
    out.number(quint8(sha256.isEmpty() ? 0 : 1));
    out.bytes += sha256;
    out.text(name);
    bytes = std::move(out.bytes);
    ++added;
}

QByteArray DigestCache::Builder::finish()
{
    // The count goes into its place before the MD5 is taken, because the checksum covers it too.
    qToLittleEndian(quint32(added), bytes.data() + countAt);
    bytes += Digest::hash(bytes, Digest::Algorithm::Md5);
    return std::exchange(bytes, QByteArray());
}

QByteArray DigestCache::serialized() const
{
    // Entries come from the map, which parse() fills only in the form that is not Indexed.
    Builder out(*this, entries.size());
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        out.add(it.key(), it->stamp, it->md5, it->sha256);
    return out.finish();
}

bool DigestCache::parse(const QByteArray &bytes, DigestCache *cache, QString *problem, Form form)
{
    // The size is tested first because first() and last() need that many bytes. If the MD5 cannot
    // be computed, the empty result does not match either.
    if (bytes.size() < checksumSize
        || Digest::hash(QByteArrayView(bytes).first(bytes.size() - checksumSize),
                        Digest::Algorithm::Md5)
                   != QByteArrayView(bytes).last(checksumSize)) {
        *problem = QStringLiteral("truncated or damaged");
        return false;
    }
    Reader in(QByteArrayView(bytes).first(bytes.size() - checksumSize));
    if (in.number<quint32>() != magic || in.number<quint32>() != formatVersion) {
        *problem = QStringLiteral("not a digest cache of this version");
        return false;
    }
    // Filled aside, so *cache keeps its old content when a later step fails.
    DigestCache read;
    read.filesDir = in.text();
    read.writtenAt = in.number<qint64>();
    read.fullCheckAt = in.number<qint64>();
    const quint8 hasCurrent = in.number<quint8>();
    if (hasCurrent == 1) {
        CurrentManifest &current = read.current;
        current.sha256 = in.view(32).toByteArray();
        current.signedRepository = in.number<quint8>() == 1;
        current.version = in.text();
        current.jvmDir = in.text();
        current.files = in.number<quint32>();
        current.jvmFiles = in.number<quint32>();
        const bool regularFile = in.number<quint8>() == 1;
        current.unpackedArchives = in.stamp();
        current.unpackedArchives.regularFile = regularFile;
    }
    const quint32 count = in.number<quint32>();
    // The count is bounded by the bytes that follow, whatever it says.
    if (in.failed || hasCurrent > 1 || qsizetype(count) > in.left() / smallestEntry) {
        *problem = QStringLiteral("damaged header");
        return false;
    }
    if (form == Form::Indexed) {
        // The index keys are views into this data, which read.bytes shares with the argument and
        // carries along when moved into *cache. Modifying bytes afterwards could leave the keys
        // dangling.
        read.bytes = bytes;
        read.index.reserve(count);
    } else {
        read.entries.reserve(count);
    }
    for (quint32 i = 0; i < count; ++i) {
        // Taken before readEntry() moves on, so that listedAt() can start again at the entry's
        // first byte.
        const qsizetype offset = in.offset();
        const Listed entry = readEntry(in);
        if (in.failed) {
            *problem = QStringLiteral("damaged entry %1").arg(QString::number(i));
            return false;
        }
        // If a name occurs twice, the later entry wins in both forms.
        if (form == Form::Indexed)
            read.index.insert(entry.name, offset);
        else
            read.entries.insert(QString::fromUtf8(entry.name),
                                {entry.stamp, entry.md5.toByteArray(), entry.sha256.toByteArray()});
    }
    if (in.left() != 0) {
        *problem = QStringLiteral("trailing bytes");
        return false;
    }
    *cache = std::move(read);
    return true;
}

// offset comes from the index, so parse() has already read this entry in full and failed needs no
// test here.
DigestCache::Listed DigestCache::listedAt(qsizetype offset) const
{
    Reader in(QByteArrayView(bytes).sliced(offset));
    return readEntry(in);
}

bool DigestCache::load(const QString &path, DigestCache *cache, QString *problem, bool *missing,
                       Form form)
{
    *missing = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *missing = !file.exists();
        *problem = file.errorString();
        return false;
    }
    if (file.size() > maximumFileSize) {
        *problem = QStringLiteral("%1 bytes, more than the %2 a cache may take")
                           .arg(QString::number(file.size()), QString::number(maximumFileSize));
        return false;
    }
    // The limit keeps the read bounded even if the file has grown since its size was tested.
    QByteArray read = file.read(maximumFileSize + 1);
    // Tells a failed read from a damaged file, which parse() would otherwise report for the short
    // data.
    if (file.error() != QFileDevice::NoError) {
        *problem = file.errorString();
        return false;
    }
    return parse(read, cache, problem, form);
}

bool DigestCache::save(const QString &path, QString *error) const
{
    return DurableFile::writeRecord(path, serialized(), error);
}

// Returns the first reason that applies, or an empty string when no full check is due. The tests
// of state come before those of the cache's own fields, which mean nothing unless it was loaded.
QString fullCheckReason(const DigestCache &cache, const CacheState &state, const QString &filesDir,
                        qint64 now, bool verifyRequested)
{
    if (verifyRequested)
        return QStringLiteral("the starter was started with the argument verify");
    if (state.missing)
        return QStringLiteral("there is no digest cache yet");
    if (!state.loaded)
        return QStringLiteral("the digest cache is unreadable: %1").arg(state.problem);
    // Compared as text, so another spelling of the same directory also leads to a full check.
    if (cache.filesDir != filesDir)
        return QStringLiteral("the digest cache belongs to another files directory: %1")
                .arg(cache.filesDir);
    if (state.runLeftOpen)
        return QStringLiteral(
                "the previous run did not end with Java started or \"No downloads required\"");
    // Due as soon as the interval is reached: a check exactly that long ago already counts.
    if (now - cache.fullCheckAt >= DigestCache::fullCheckInterval)
        return QStringLiteral("the last full check was at %1, 7 days ago or more")
                .arg(timeText(cache.fullCheckAt));
    // A clock set back would otherwise postpone the next full check for as long.
    if (cache.fullCheckAt > now)
        return QStringLiteral("the last full check was at %1, later than now")
                .arg(timeText(cache.fullCheckAt));
    return QString();
}

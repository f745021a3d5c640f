#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QSslServer>
#include <QString>

// How one path of a test mirror answers. The defaults serve the file at full speed.
struct PathRule
{
    int status = 200;
    int delayMs = 0;             // before the response headers
    qint64 bytesPerSecond = 0;   // trickle rate of the body; 0 = as fast as possible
    qint64 stallAfterBytes = -1; // stop sending after this many body bytes, stay open
    qint64 closeAfterBytes = -1; // close after this many bytes of a longer Content-Length
    bool reset = false;          // drop the connection instead of answering
    bool endless = false;        // no Content-Length, a body that never ends
    bool flood = false;          // an endless body as fast as the client takes it
    int dripIntervalMs = 0;      // one body byte every this many milliseconds
    // The body in bursts of burstBytes, one every burstIntervalMs. Each burst's first piece
    // has the size next in burstLeads; the rest follows 20 ms later, apart from it.
    qint64 burstBytes = 0;
    int burstIntervalMs = 0;
    QList<qint64> burstLeads;
    bool endlessHeaders = false;   // header lines as fast as the client takes them, never a body
    bool chunked = false;          // the body in chunked transfer encoding, sent at once
    bool gzipWhenAccepted = false; // packed for a client that accepts it, as nginx's gzip does
    QByteArray location;           // with a 3xx status: the Location header
    QList<QPair<QByteArray, QByteArray>> headers;
    // Offsets in the file where the connection drops: an answer that starts before one
    // closes there, short of its Content-Length.
    QList<qint64> cutAt;
    // How a request for "Range: bytes=N-" is answered.
    enum class Range {
        Honoured,   // 206 with the rest from N
        Ignored,    // 200 with the whole file
        WrongStart, // 206 with the whole file, labelled as starting at 0
        Refused,    // 416
    };
    Range range = Range::Honoured;

    static PathRule answering(int status);
    static PathRule dropping();
    static PathRule trickling(qint64 bytesPerSecond);
    static PathRule silentFor(int milliseconds);
    static PathRule flooding();
    static PathRule dripping(int intervalMs);
    static PathRule cutting(const QList<qint64> &offsets);
    static PathRule bursting(qint64 bytes, int intervalMs, const QList<qint64> &leads);
};

struct RecordedRequest
{
    QString mirror;        // the mirror's name
    QString path;          // decoded path without query, without the leading "/"
    QString target;        // the request target as sent
    qint64 rangeFrom = -1; // N of a "Range: bytes=N-" header, else -1
    qint64 atMs = 0;       // since the clock started
};

class RequestLog
{
public:
    RequestLog() { clock.start(); }
    QList<RecordedRequest> requests;
    QElapsedTimer clock;
    QStringList paths() const;
    QStringList mirrorsOf(const QString &path) const;
    // "mirror:path" for every request after the first (the manifest), in order.
    QStringList orderAfterManifest() const;
};

// One mirror of a test repository: an HTTPS server on 127.0.0.1 with the test
// certificate, serving files from memory with per-path faults.
class TestMirror : public QObject
{
    Q_OBJECT

public:
    TestMirror(const QString &name, quint16 port, RequestLog *log, QObject *parent = nullptr);

    bool listen();
    QString name() const { return mirrorName; }
    QString baseUrl() const;

    void setFile(const QString &path, const QByteArray &body);
    void removeFile(const QString &path);
    void clearFiles() { files.clear(); }
    void setRule(const QString &path, const PathRule &rule);
    void setDefaultRule(const PathRule &rule) { defaultRule = rule; }
    // Serves this certificate (PEM) instead of the loopback one.
    void useCertificate(const QString &certificateFile, const QString &keyFile);
    void clearRules();

    QByteArray file(const QString &path) const { return files.value(path); }
    bool hasFile(const QString &path) const { return files.contains(path); }
    PathRule ruleFor(const QString &path) const;

private:
    void onConnection();

    QString mirrorName;
    quint16 listenPort;
    RequestLog *requestLog;
    QSslServer server;
    QHash<QString, QByteArray> files;
    QHash<QString, PathRule> rules;
    PathRule defaultRule;

    friend class MirrorConnection;
};

// Three mirrors on consecutive ports from portBase: primary, reserve, backup.
class TestRepository
{
public:
    explicit TestRepository(quint16 portBase);
    bool listen();

    // The same file on every mirror.
    void setFile(const QString &path, const QByteArray &body);
    void setManifest(const QByteArray &body);
    // Forgets files, rules and recorded requests.
    void reset();

    RequestLog log;
    TestMirror primary;
    TestMirror reserve;
    TestMirror backup;
};

QSslConfiguration testServerConfiguration();
// The gzip stream of data repeated that many times.
QByteArray gzipped(const QByteArray &data, int repeats = 1);
QSslConfiguration serverConfiguration(const QString &certificateFile, const QString &keyFile);

#pragma once

#include "app/interaction.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Records every box and exit request instead of showing or performing them.
class BoxRecorder
{
public:
    BoxRecorder();
    ~BoxRecorder();
    QList<Interaction::Box> boxes;
    QList<int> exitCodes;
};

// Collects every log message of the process while it lives (text only).
class LogRecorder
{
public:
    LogRecorder();
    ~LogRecorder();
    QStringList lines() const;
    QStringList linesContaining(const QString &text) const;
    int indexOf(const QString &text, int from = 0) const;
    // Milliseconds from the recorder's start to the first line containing text, or -1.
    qint64 timeOf(const QString &text) const;
    void clear();
};

// Whether this system makes symbolic links. Windows makes them only with a privilege most
// accounts lack, and Wine 8 not at all (its CreateSymbolicLinkW does nothing), so the cases
// about links in archives skip there.
bool symbolicLinksWork();
#define SKIP_WITHOUT_SYMBOLIC_LINKS()                                                              \
    if (!symbolicLinksWork())                                                                      \
    QSKIP("this system makes no symbolic links")

// The files directory a test build places under home, in this platform's layout.
QString filesDirIn(const QString &home);
// The launcher JAR the starter hands to Java on this machine, relative to the files directory.
QString launcherJarForThisMachine();

// Gives a test build of the starter started with this environment its home: HOME, and the
// variable test builds take the files directory's home from on every platform.
void setTestHome(QProcessEnvironment &environment, const QString &home);

// Points this process's home at a fresh temporary directory; the files directory lies
// inside it, in the platform's layout.
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();
    QString path() const { return dir.path(); }
    QString filesDir() const;
    bool writeFile(const QString &relativePath, const QByteArray &content) const;

private:
    QTemporaryDir dir;
    QByteArray previousHome;
    QByteArray previousTestHome;
};

struct ZipEntry
{
    QString name;
    QByteArray data;
    int mode = 0644; // Unix permission bits
    bool directory = false;
    QString symlinkTarget; // makes the entry a symbolic link

    static ZipEntry file(const QString &name, const QByteArray &data, int mode = 0644);
    static ZipEntry folder(const QString &name);
    static ZipEntry link(const QString &name, const QString &target);
};

// Writes a zip archive with libarchive, deflated or stored; false when it could not be
// written.
bool writeZip(const QString &path, const QList<ZipEntry> &entries, bool stored = false);
QByteArray zipBytes(const QList<ZipEntry> &entries, bool stored = false);
// Every file, folder and link below dir, names relative to it, permissions kept.
QList<ZipEntry> entriesOfDirectory(const QString &dir);

QString md5Hex(const QByteArray &data);
QJsonObject manifestEntry(const QString &path, const QByteArray &content);
// "filesets/3_<os>_<cpu>.txt" for the machine the tests run on.
QString manifestPathForThisMachine();
QByteArray manifestJson(const QJsonObject &manifest);
// A version "3.0" manifest listing these files.
QByteArray listingManifest(const QJsonArray &files);

// Runs a starter binary with HOME at home, offscreen, the demo launcher writing its record
// to record, while this process's event loop keeps its in-process mirrors answering.
// Its exit code, or -1 when it did not start, -2 when it ran for a minute, -3 on a crash.
int runStarterWithLocalMirrors(const QString &binary, const QString &home, const QString &record,
                               QString *output);
QString readTextFile(const QString &path);

// Bytes that differ at every offset, so a piece in the wrong place shows.
QByteArray patterned(qint64 size, int seed = 0);

// A reply that only carries a URL and the "requestRepository" property, for feeding the
// progress slots directly.
class UrlOnlyReply : public QNetworkReply
{
public:
    UrlOnlyReply(const QString &url, const QString &repository)
    {
        setUrl(QUrl(url));
        setProperty("requestRepository", repository);
    }
    void abort() override {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

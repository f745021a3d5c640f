#pragma once

#include <QtGlobal>

class QDateTime;
class QMessageLogContext;
class QString;

// The session log: one file per run under "logs" in the files directory, every message
// of the process in one line format. Lines are written in batches: at once for a warning
// or worse, otherwise within half a second, and at shutdown, at exit and on a crash.
namespace Logger {

bool initialize();
void shutdown();
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

QString logFilePath();
// message with the user information of every URL in it ("scheme://user:password@") hidden:
// Qt's own messages may quote a proxy's address with its credentials.
QString withoutCredentials(const QString &message);
QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                   const QDateTime &when, quintptr threadId);
// Keeps the `keep` newest session logs of dir ("run-%1-%2.log" in the format this log
// names them); other names, links and folders are spared.
void removeOldLogs(const QString &dir, int keep);

} // namespace Logger

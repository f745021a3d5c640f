/*
 * Stages the launcher JAR for this platform and starts it with the Java runtime found below the
 * files directory, then ends the starter. The source JAR and the staged copy in "updates" are
 * hashed first, and a copy is made only when the hashes differ. Java is then started detached,
 * with an attached start as the fallback. Each path out of startLauncher runs beforeExit once, if
 * one is given, and then requests the exit; a failure shows one box before that.
 */
#include "launcher/launcherstart.h"

#include "app/configuration.h"
#include "app/interaction.h"
#include "app/pathsafety.h"
#include "app/tools.h"
#include "engine/repositorylayout.h"
#include "install/filedigest.h"
#include "install/localdigests.h"
#include "ui/textformat.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QSysInfo>

#include <functional>
#include <memory>

namespace {

// Whole-content SHA-256; empty when the file cannot be read.
QByteArray calculateFileHash(const QString &path)
{
    // The digest is raw bytes. The callers compare it as it is and turn it into hex only for the
    // log.
    return fileDigest(path, Digest::Algorithm::Sha256);
}

// An empty workingDirectory leaves its line out. Failures before the process is set up pass none,
// as the folder plays no part in them yet.
void showLauncherError(const QString &message, const QString &javaPath, const QString &sourceJar,
                       const QString &stagedJar, const QString &workingDirectory)
{
    // One arg() call fills all four places in a single pass, so a path that itself holds "%1" or
    // "%2" is shown as it is and not filled in again.
    QString text = QCoreApplication::translate("Tools", "%1\n\nJava: %2\nSource JAR: %3\nJAR: %4")
                           .arg(message, shownPath(javaPath), shownPath(sourceJar),
                                shownPath(stagedJar));
    if (!workingDirectory.isEmpty())
        text += QCoreApplication::translate("Tools", "\nWorking directory: %1")
                        .arg(shownPath(workingDirectory));
    text += QCoreApplication::translate(
            "Tools", "\n\nCheck that the files exist and that you have permission to access them.");
    Interaction::showBox(Interaction::BoxKind::Warning,
                         QCoreApplication::translate("Tools", "Launch error"), text);
}

} // namespace

namespace Tools {

// For a starter run with "debug", repository R and JAR J the result is -Dlauncher.debug=true,
// -Dlauncher.stacktrace=true, -Dstarter_url=R, -jar, J. Without it the first two are absent.
QStringList javaArgumentsFor(const QStringList &starterArguments, const QString &repository,
                             const QString &stagedJar)
{
    QStringList arguments;
    // Matches a whole argument, case included: "debug" counts, "--debug" or "Debug" does not.
    if (starterArguments.contains(QStringLiteral("debug"))) {
        arguments << QStringLiteral("-Dlauncher.debug=true")
                  << QStringLiteral("-Dlauncher.stacktrace=true");
    }
    // The -D options must stand before -jar: Java hands everything after the JAR's name to the
    // program inside it.
    arguments << QStringLiteral("-Dstarter_url=%1").arg(repository) << QStringLiteral("-jar")
              << stagedJar;
    return arguments;
}

void startLauncher(const std::function<void()> &beforeExit)
{
    const QString filesDir = getFilesDir();
    const QString javaPath = filesDir + jvmPath;
    qDebug().noquote()
            << QStringLiteral(
                       "[Launcher] Preparing Java launcher start. filesDir=%1 requestedJvm=%2")
                       .arg(filesDir, javaPath);

    // The Windows test comes first, then macOS; everything else takes the Linux JAR.
    const QString os = isWindowsPlatform() ? QStringLiteral("windows")
                       : isMacPlatform()   ? QStringLiteral("macos")
                                           : QStringLiteral("linux");
    const QString stagedJar = filesDir + QStringLiteral("updates/Launcher.jar");
    // The source depends on system and processor, while the staged name is the same everywhere. A
    // JAR left from another source is therefore told apart by its content alone.
    const QString sourceJar = filesDir + launcherSourceFor(os, QSysInfo::currentCpuArchitecture());
    qDebug().noquote()
            << QStringLiteral("[Launcher] launcherFile=%1 sourceFile=%2").arg(stagedJar, sourceJar);

    // Both hashes are taken before anything is changed. An empty one means the file could not be
    // read, which ends the start for the source but just leads to a copy for the target.
    const QByteArray sourceHash = calculateFileHash(sourceJar);
    const QByteArray targetHash = calculateFileHash(stagedJar);
    qDebug().noquote() << QStringLiteral("[Launcher] sourceHash=%1 targetHash=%2")
                                  .arg(QString::fromLatin1(sourceHash.toHex()),
                                       QString::fromLatin1(targetHash.toHex()));

    // Every failure: one warning line, one box, and the end of the application.
    const auto fail
            = [&](const QString &logLine, const char *message, const QString &workingDirectory) {
                  qWarning().noquote() << logLine;
                  // The message arrives as untranslated source text and is looked up here, so the
                  // log line stays independent of the user's language.
                  showLauncherError(QCoreApplication::translate("Tools", message), javaPath,
                                    sourceJar, stagedJar, workingDirectory);
                  if (beforeExit)
                      beforeExit();
                  // The exit is only requested and control comes back here, so each caller of fail
                  // must return right after it. The status is 0 for failures too.
                  Interaction::requestExit(0);
              };

    // Must come before the comparison below: with both files unreadable the two empty hashes would
    // be equal and pass for an up-to-date JAR.
    if (sourceHash.isEmpty()) {
        fail(QStringLiteral("[Launcher] Source JAR hash is empty, source file is unavailable: %1")
                     .arg(sourceJar),
             "Could not start the launcher: the source JAR is unavailable.", QString());
        return;
    }

    if (targetHash == sourceHash) {
        qDebug().noquote() << QStringLiteral(
                "[Launcher] Existing Launcher.jar is up to date, copy skipped");
    } else {
        qDebug().noquote() << QStringLiteral(
                "[Launcher] Launcher.jar differs from source, copy is required");
        // A "updates" that leads outside the files directory is not written through.
        if (PathSafety::writablePath(filesDir, QStringLiteral("updates/Launcher.jar")).isEmpty()) {
            fail(QStringLiteral("[Launcher] Refusing to write outside the files directory: %1")
                         .arg(stagedJar),
                 "Could not start the launcher: failed to copy the JAR.", QString());
            return;
        }
        QFile staged(stagedJar);
        // QFile::copy never overwrites, so an existing staged file has to go first. A missing one
        // skips this step.
        if (staged.exists()) {
            // Windows removes no read-only file ("attrib +r", a copy from a read-only
            // medium); the staged copy is the starter's own, so it is made writable first.
            staged.setPermissions(staged.permissions() | QFileDevice::WriteOwner
                                  | QFileDevice::WriteUser);
            if (!staged.remove()) {
                fail(QStringLiteral("[Launcher] Failed to remove existing launcher file: %1: %2")
                             .arg(stagedJar, staged.errorString()),
                     "Could not start the launcher: failed to remove the old JAR.", QString());
                return;
            }
        }
        QFile source(sourceJar);
        if (!source.copy(stagedJar)) {
            fail(QStringLiteral("[Launcher] Failed to copy launcher JAR from %1 to %2: %3")
                         .arg(sourceJar, stagedJar, source.errorString()),
                 "Could not start the launcher: failed to copy the JAR.", QString());
            return;
        }
        qDebug().noquote() << QStringLiteral("[Launcher] Launcher JAR copied successfully");
    }

    // On the heap: a QProcess destroyed while its child runs kills the child, and a Java
    // started by the attached fallback must outlive the starter just like a detached one.
    auto process = std::make_unique<QProcess>();
    // Program, folder and arguments are set once and serve both startDetached and the attached
    // start below.
    process->setProgram(javaPath);
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process->setWorkingDirectory(filesDir + QStringLiteral("updates"));
    process->setArguments(
            javaArgumentsFor(QCoreApplication::arguments(), currentRepository, stagedJar));

    // Read back from the process, so the log shows what is really passed. The " | " between
    // arguments keeps one that contains spaces recognizable.
    const QStringList arguments = process->arguments();
    qDebug().noquote() << QStringLiteral("[Launcher] program=%1").arg(javaPath);
    qDebug().noquote()
            << QStringLiteral("[Launcher] workingDir=%1").arg(process->workingDirectory());
    qDebug().noquote() << QStringLiteral("[Launcher] arguments=%1")
                                  .arg(arguments.isEmpty() ? QStringLiteral("<none>")
                                                           : arguments.join(QStringLiteral(" | ")));

    qint64 pid = 0;
    // Returns without waiting for Java to finish; pid is filled in on success.
    if (process->startDetached(&pid)) {
        qDebug().noquote()
                << QStringLiteral("[Launcher] Java process started detached successfully. pid=%1")
                           .arg(QString::number(pid));
        if (beforeExit)
            beforeExit();
        // Reached only once Java runs, here and in the fallback; the failure paths leave without
        // it.
        LocalDigests::endRun(filesDir);
        Interaction::requestExit(0);
        return;
    }

    qWarning().noquote() << QStringLiteral("[Launcher] startDetached() failed. Trying start()...");
    process->start(QIODevice::ReadWrite);
    // Waits at most 5000 ms for the process to start, not for it to end. On false the unique_ptr
    // still owns the process and destroys it on return.
    if (!process->waitForStarted(5000)) {
        fail(QStringLiteral("[Launcher] Failed to start Java process. error=%1")
                     .arg(process->errorString()),
             "Could not start the launcher.", process->workingDirectory());
        return;
    }
    qDebug().noquote()
            << QStringLiteral("[Launcher] Java process started in fallback attached mode. pid=%1")
                       .arg(QString::number(process->processId()));
    // Gives up ownership only after the start is confirmed; from here on nothing deletes the
    // object.
    static_cast<void>(process.release());
    if (beforeExit)
        beforeExit();
    LocalDigests::endRun(filesDir);
    Interaction::requestExit(0);
}

} // namespace Tools

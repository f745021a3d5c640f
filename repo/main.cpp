// starter-repo: builds and checks the trees the starter's update repositories serve.
// Results go to stdout, errors and progress to stderr. Exit status: 0 when all is well,
// 1 when the tree has problems, 2 for a wrong command line or a missing folder.

#include "repo/repositorybuilder.h"
#include "repo/repositorychecker.h"
#include "repo/treedigests.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

// Created at first use and kept until the program ends, so all callers write through one buffer
// and their lines keep their order.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

QTextStream &out()
{
    // The static stream is flushed when it is destroyed at exit, which is what gets out text
    // written without Qt::endl, such as the overview in main.
    static QTextStream stream(stdout);
    return stream;
}

// Handed to buildRepository and checkRepository as their progress callback. Writing to stderr
// keeps stdout clean for a script that reads the results, and Qt::endl flushes, so each line
// appears at once.
void reportProgress(const QString &line)
{
    err() << line << Qt::endl;
}

// Shown by usageError after a wrong command line; the full help text comes from the parser
// instead.
const char buildUsage[] = "starter-repo build SOURCE OUT --os linux|windows|macos --arch 64|arm64 "
                          "--jvm DIR [--version 3.0] [--dry-run] [--prune]";
const char checkUsage[] = "starter-repo check DIR [--public-key FILE] [--full]";

const char overview[]
        = "starter-repo: builds and checks a repository tree for the Vellamorin starter.\n\n"
          "Commands:\n"
          "  build SOURCE OUT --os linux|windows|macos --arch 64|arm64 --jvm DIR\n"
          "        [--version 3.0] [--dry-run] [--prune]\n"
          "        Copies the files of SOURCE to OUT, packs the runtime folder DIR (bin/java\n"
          "        at its top) as OUT/runtime/jre-<os>-<arch>.zip and writes the platform's\n"
          "        manifest OUT/filesets/3_<os>_<arch>.txt, once the result passes check.\n"
          "  check DIR [--public-key FILE] [--full]\n"
          "        Reads every manifest of DIR as the starter will and reports each problem;\n"
          "        with the minisign public key FILE, also each manifest's signature. Files\n"
          "        that did not change since the last build are not read again (the digests\n"
          "        lie beside DIR, in .DIR.digests) unless --full is given.\n"
          "  help [COMMAND]\n"
          "        Shows this text, or a command's options.\n"
          "  --version\n"
          "        Shows the tool's version.\n\n"
          "Run \"starter-repo COMMAND --help\" for a command's options.\n";

// Returns the exit status 2, so a caller can report and leave in one return statement.
int usageError(const QString &error, const char *usage, const QString &command)
{
    err() << "error: " << error << Qt::endl
          << "usage: " << usage << Qt::endl
          << "Run \"starter-repo " << command << " --help\" for its options." << Qt::endl;
    return 2;
}

// Parses, answers --help; false with the exit status in exitCode when the run ends here.
// Help is this tool's own: no Qt options, and the usage line names the command, not the
// program's full path.
bool parse(QCommandLineParser &parser, const QStringList &arguments, const char *usage,
           const QString &command, int *exitCode)
{
    // Both help options have to be registered, because QCommandLineParser::parse fails on an
    // option it does not know.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on the options."));
    QCommandLineOption helpAll(QStringLiteral("help-all"));
    // --help-all is accepted and answered like --help, but not listed in the text.
    helpAll.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(help);
    parser.addOption(helpAll);
    // parse() only reports an error, where process() would print it and end the program itself;
    // that leaves the wording and the exit status to usageError.
    if (!parser.parse(arguments)) {
        *exitCode = usageError(parser.errorText(), usage, command);
        return false;
    }
    // Answered before the callers look at positional arguments and required options, so "build
    // --help" works without any of them.
    if (parser.isSet(help) || parser.isSet(helpAll)) {
        const QString text = parser.helpText();
        // The first line of helpText() is "Usage: ", the program's path, " [options]" and the
        // positional arguments. Cutting at " [options]" drops the path, and build gets "Usage:
        // starter-repo build [options] SOURCE OUT".
        const qsizetype options = text.indexOf(QLatin1String(" [options]"));
        out() << "Usage: starter-repo " << command << text.mid(options);
        *exitCode = 0;
        return false;
    }
    // exitCode is left untouched here; it has a meaning only after false.
    return true;
}

// Warnings never change the exit status. With pruned set the unlisted files are skipped, since
// runBuild has already reported them as removed.
void printWarnings(const QStringList &warnings, const QStringList &unlisted, bool pruned)
{
    for (const QString &warning : warnings)
        err() << "warning: " << warning << Qt::endl;
    if (pruned)
        return;
    for (const QString &path : unlisted)
        err() << "warning: " << path
              << ": not listed by any manifest; players never get it (starter-repo build "
                 "--prune removes it)"
              << Qt::endl;
}

// consequence is appended to the count: two problems in a build end with "2 problem(s) found; the
// manifest was not written", while check passes an empty text.
void printProblems(const QStringList &problems, const char *consequence)
{
    for (const QString &problem : problems)
        err() << "problem: " << problem << Qt::endl;
    err() << problems.size() << " problem(s) found" << consequence << Qt::endl;
}

// Turns the command line into BuildOptions, lets buildRepository do the work and prints its
// report. The order of the tests on the report decides the status: option errors give 2, then
// problems give 1, and anything else 0.
int runBuild(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Writes the tree a repository serves: the files of SOURCE at their relative paths,\n"
            "the runtime zip and last the manifest, but only when the tree as it would be\n"
            "passes check. Files get modes readable by all. Files whose content is unchanged\n"
            "are left untouched; every other file is written atomically, and the same input\n"
            "always gives the same bytes. Symbolic links, names that are not UTF-8 and an OUT\n"
            "inside SOURCE are refused."));
    parser.addPositionalArgument(QStringLiteral("SOURCE"),
                                 QStringLiteral("Folder with the files to serve."));
    parser.addPositionalArgument(QStringLiteral("OUT"),
                                 QStringLiteral("Repository folder to write."));
    const QCommandLineOption os(QStringLiteral("os"),
                                QStringLiteral("Required: linux, windows or macos."),
                                QStringLiteral("os"));
    const QCommandLineOption arch(QStringLiteral("arch"), QStringLiteral("Required: 64 or arm64."),
                                  QStringLiteral("arch"));
    const QCommandLineOption jvm(
            QStringLiteral("jvm"),
            QStringLiteral("Required: the Java runtime folder (bin/java, on Windows\n"
                           "bin/java.exe, at its top)."),
            QStringLiteral("DIR"));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Manifest version, 2.0 or 3.0 (default 3.0)."),
                                     QStringLiteral("version"), QStringLiteral("3.0"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("Check and list what would change; write "
                                                   "nothing."));
    const QCommandLineOption prune(QStringLiteral("prune"),
                                   QStringLiteral("Remove the files of OUT no manifest lists any "
                                                  "more, once the manifest is written."));
    // The option objects are also the keys for isSet() and value() below, so names and defaults
    // are written down once.
    parser.addOptions({os, arch, jvm, version, dryRun, prune});
    int exitCode = 0;
    if (!parse(parser, arguments, buildUsage, QStringLiteral("build"), &exitCode))
        return exitCode;
    const QStringList positional = parser.positionalArguments();
    // Exactly two: a third argument is an error too, so an unquoted path with a space in it is not
    // silently cut short.
    if (positional.size() != 2)
        return usageError(QStringLiteral("build takes SOURCE and OUT"), buildUsage,
                          QStringLiteral("build"));
    // isSet() is true only for an option really given. version is not in this list because it has
    // a default.
    for (const QCommandLineOption &required : {os, arch, jvm}) {
        if (!parser.isSet(required))
            return usageError(QStringLiteral("--%1 is required").arg(required.names().first()),
                              buildUsage, QStringLiteral("build"));
    }

    BuildOptions options;
    options.source = positional[0];
    options.output = positional[1];
    options.os = parser.value(os);
    options.arch = parser.value(arch);
    options.jvm = parser.value(jvm);
    // Gives "3.0" when the option was not given.
    options.version = parser.value(version);
    options.dryRun = parser.isSet(dryRun);
    options.prune = parser.isSet(prune);
    // The digests of the last build lie beside the output: an unchanged rebuild reads no
    // file twice.
    QString unused;
    // Has to come before buildRepository, which is to find the kept digests in place. What lands
    // in unused is not reported.
    TreeDigests::useCache(TreeDigests::cachePathFor(options.output), &unused);
    const BuildReport report = buildRepository(options, reportProgress);
    // Tested first, as wrong options are a matter of the command line and not of the tree, and so
    // end with 2 instead of 1.
    if (!report.optionErrors.isEmpty()) {
        for (const QString &error : report.optionErrors)
            err() << "error: " << error << Qt::endl;
        return 2;
    }
    // What was written before a write failed is listed too.
    for (const QString &change : report.changes)
        out() << (options.dryRun ? "would write " : "wrote ") << change << Qt::endl;
    // Leaves before saveCache, so the digests are not saved after a build with problems.
    if (!report.problems.isEmpty()) {
        printProblems(report.problems, "; the manifest was not written");
        return 1;
    }
    // Each unlisted file is reported once: as a result on stdout when pruning, otherwise as a
    // warning on stderr by printWarnings.
    if (options.prune) {
        for (const QString &path : report.unlisted)
            out() << (options.dryRun ? "would remove " : "removed ") << path
                  << " (not listed by any manifest)" << Qt::endl;
    }
    printWarnings(report.warnings, report.unlisted, options.prune);
    for (const QString &summary : report.summaries)
        out() << summary << Qt::endl;
    // Returns before saveCache, so a dry run does not save the digests either.
    if (options.dryRun) {
        out() << "dry run: nothing was written" << Qt::endl;
        return 0;
    }
    QString error;
    // A failure here costs only the kept digests, not the tree, so it is a warning and the build
    // still ends with 0.
    if (!TreeDigests::saveCache(&error))
        err() << "warning: " << TreeDigests::cachePathFor(options.output)
              << ": cannot keep the digests for the next build: " << error << Qt::endl;
    return 0;
}

// Everything that can be wrong with the command line, the folder or the key is tested first and
// gives 2. Only then is the tree read, and its problems give 1.
int runCheck(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Checks a repository tree the way the starter reads it: accepted versions, paths\n"
            "that survive the trip through a URL, lowercase MD5 digests and sizes that match\n"
            "the files, files the web server can read, the runtime (a zip with safe entries,\n"
            "an executable bin/java, the listed runtime files) and the launcher JAR; the\n"
            "sha256 digests that signed starters check, and with --public-key each manifest's\n"
            "minisign signature. Exits with 1 when anything is wrong."));
    parser.addPositionalArgument(QStringLiteral("DIR"),
                                 QStringLiteral("Repository folder to check."));
    const QCommandLineOption publicKey(
            QStringLiteral("public-key"),
            QStringLiteral("The minisign public key (.pub file) signed starters are built "
                           "with: every manifest must have a valid signature by it beside it "
                           "(<manifest>.minisig) and a sha256 for every entry."),
            QStringLiteral("FILE"));
    const QCommandLineOption full(
            QStringLiteral("full"),
            QStringLiteral("Read every file again instead of trusting the digests the last "
                           "build kept beside DIR for files that did not change since."));
    parser.addOptions({publicKey, full});
    int exitCode = 0;
    if (!parse(parser, arguments, checkUsage, QStringLiteral("check"), &exitCode))
        return exitCode;
    if (parser.positionalArguments().size() != 1)
        return usageError(QStringLiteral("check takes one DIR"), checkUsage,
                          QStringLiteral("check"));
    const QString dir = parser.positionalArguments().first();
    // False for a missing path and for a plain file alike.
    if (!QFileInfo(dir).isDir()) {
        err() << "error: " << notAFolder(dir) << Qt::endl;
        return 2;
    }
    Minisign::PublicKey key;
    // The key is read before the tree, so a wrong key file is reported at once and not after a
    // long check.
    if (parser.isSet(publicKey)) {
        QFile file(parser.value(publicKey));
        QString error;
        if (!file.open(QIODevice::ReadOnly)) {
            err() << "error: " << file.fileName() << ": " << file.errorString() << Qt::endl;
            return 2;
        }
        // Reads at most 1 << 16 = 65536 bytes, so naming a huge file by mistake does not load it
        // whole.
        if (!Minisign::parsePublicKeyFile(file.read(1 << 16), &key, &error)) {
            err() << "error: " << file.fileName() << ": " << error << Qt::endl;
            return 2;
        }
    }
    QString unused;
    // Without a call to useCache no kept digests are brought in, which is how --full gets each
    // file read again.
    if (!parser.isSet(full))
        TreeDigests::useCache(TreeDigests::cachePathFor(dir), &unused);
    // The key is passed on only when --public-key was given. The null pointer otherwise stands for
    // "no signature check", so the empty key is never used.
    const CheckReport report
            = checkRepository(dir, reportProgress, {}, parser.isSet(publicKey) ? &key : nullptr);
    for (const QString &summary : report.summaries)
        out() << "read " << summary << Qt::endl;
    printWarnings(report.warnings, report.unlisted, false);
    // Summaries and warnings are printed before this, so they appear for a tree with problems as
    // well. Warnings alone still end with "ok" and 0.
    if (!report.problems.isEmpty()) {
        printProblems(report.problems, "");
        return 1;
    }
    out() << "ok" << Qt::endl;
    return 0;
}

} // namespace

// Picks the command by the first argument and hands the rest to runBuild or runCheck, whose return
// value becomes the exit status. Help and version are answered here without a parser.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("starter-repo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(STARTER_REPO_VERSION));
    QStringList arguments = QCoreApplication::arguments();
    // value() gives an empty string when there is no such argument, where operator[] would go out
    // of range; the last branch tells that case from an unknown command.
    QString command = arguments.value(1);
    // "help build" is "build --help".
    if (command == QLatin1String("help") && arguments.size() > 2) {
        // "starter-repo help build" becomes "starter-repo build --help"; further arguments are
        // dropped. A bare "help" has only two arguments and gets the overview below, and "help"
        // with an unknown name ends as an unknown command.
        command = arguments.value(2);
        arguments = {arguments.first(), command, QStringLiteral("--help")};
    }
    if (command == QLatin1String("build") || command == QLatin1String("check")) {
        // Takes out the command's name, which the parser would otherwise count as a positional
        // argument. The program's name stays in front, because parse() skips the first element.
        arguments.removeAt(1);
        return command == QLatin1String("build") ? runBuild(arguments) : runCheck(arguments);
    }
    // Applies only where the option stands in place of a command; after build or check, parse()
    // answers it with that command's options.
    if (command == QLatin1String("--help") || command == QLatin1String("-h")
        || command == QLatin1String("--help-all") || command == QLatin1String("help")) {
        out() << overview;
        return 0;
    }
    if (command == QLatin1String("--version") || command == QLatin1String("-v")) {
        out() << "starter-repo " << QCoreApplication::applicationVersion() << Qt::endl;
        return 0;
    }
    // Asking for help prints the overview to stdout with 0, while a missing or unknown command
    // prints it to stderr with 2, so a script does not take it for a result.
    err() << (command.isEmpty() ? QStringLiteral("error: no command given")
                                : QStringLiteral("error: unknown command \"%1\"").arg(command))
          << Qt::endl
          << Qt::endl
          << overview;
    return 2;
}

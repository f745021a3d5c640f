// starter-repo: builds and checks the trees the starter's update repositories serve.

#include "repo/repositorybuilder.h"
#include "repo/repositorychecker.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

namespace {

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

void reportProgress(const QString &line)
{
    err() << line << Qt::endl;
}

const char overview[]
        = "starter-repo: builds and checks a repository tree for the Vellamorin starter.\n\n"
          "Commands:\n"
          "  build SOURCE OUT --os linux|windows|macos --arch 64|arm64 [--jvm DIR] [--version "
          "3.0]\n"
          "        Copies the files of SOURCE to OUT and writes the platform's manifest\n"
          "        OUT/filesets/3_<os>_<arch>.txt; with --jvm, packs the runtime folder DIR\n"
          "        (bin/java at its top) as OUT/runtime/jre-<os>-<arch>.zip.\n"
          "  check DIR\n"
          "        Reads every manifest of DIR as the starter will and reports each problem.\n\n"
          "Run \"starter-repo COMMAND --help\" for a command's options.\n";

int runBuild(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Writes the tree a repository serves: the files of SOURCE at their relative paths,\n"
            "the runtime zip when --jvm is given, and last the manifest. Every file is written\n"
            "atomically; the same input always gives the same bytes."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("SOURCE"),
                                 QStringLiteral("Folder with the files to serve."));
    parser.addPositionalArgument(QStringLiteral("OUT"),
                                 QStringLiteral("Repository folder to write."));
    const QCommandLineOption os(QStringLiteral("os"), QStringLiteral("linux, windows or macos."),
                                QStringLiteral("os"));
    const QCommandLineOption arch(QStringLiteral("arch"), QStringLiteral("64 or arm64."),
                                  QStringLiteral("arch"));
    const QCommandLineOption jvm(QStringLiteral("jvm"),
                                 QStringLiteral("Java runtime folder (bin/java at its top)."),
                                 QStringLiteral("DIR"));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Manifest version (2.0 or 3.0)."),
                                     QStringLiteral("version"), QStringLiteral("3.0"));
    parser.addOptions({os, arch, jvm, version});
    parser.process(arguments);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2 || !parser.isSet(os) || !parser.isSet(arch)) {
        err() << "usage: starter-repo build SOURCE OUT --os linux|windows|macos --arch 64|arm64 "
                 "[--jvm DIR] [--version 3.0]"
              << Qt::endl;
        return 2;
    }
    BuildOptions options;
    options.source = positional[0];
    options.output = positional[1];
    options.os = parser.value(os);
    options.arch = parser.value(arch);
    options.jvm = parser.value(jvm);
    options.version = parser.value(version);
    const QStringList errors = buildRepository(options, reportProgress);
    for (const QString &error : errors)
        err() << "error: " << error << Qt::endl;
    if (!errors.isEmpty())
        return 1;
    out() << "wrote " << options.output << "/" << manifestFileFor(options.os, options.arch)
          << Qt::endl;
    return 0;
}

int runCheck(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Checks a repository tree the way the starter reads it: accepted versions, safe\n"
            "paths, lowercase MD5 digests and sizes that match the files, the runtime zip\n"
            "(a zip, safe entries, bin/java, the listed runtime files) and the launcher JAR.\n"
            "Exits with 1 when anything is wrong."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("DIR"),
                                 QStringLiteral("Repository folder to check."));
    parser.process(arguments);
    if (parser.positionalArguments().size() != 1) {
        err() << "usage: starter-repo check DIR" << Qt::endl;
        return 2;
    }
    const CheckReport report
            = checkRepository(parser.positionalArguments().first(), reportProgress);
    for (const QString &summary : report.summaries)
        out() << "read " << summary << Qt::endl;
    for (const QString &problem : report.problems)
        err() << "problem: " << problem << Qt::endl;
    if (!report.problems.isEmpty()) {
        err() << report.problems.size() << " problem(s) found" << Qt::endl;
        return 1;
    }
    out() << "ok" << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("starter-repo"));
    QStringList arguments = QCoreApplication::arguments();
    const QString command = arguments.value(1);
    if (command == QLatin1String("build") || command == QLatin1String("check")) {
        arguments.removeAt(1);
        arguments[0] += QLatin1Char(' ') + command;
        return command == QLatin1String("build") ? runBuild(arguments) : runCheck(arguments);
    }
    QTextStream &stream
            = command == QLatin1String("--help") || command == QLatin1String("-h") ? out() : err();
    stream << overview;
    return command == QLatin1String("--help") || command == QLatin1String("-h") ? 0 : 2;
}

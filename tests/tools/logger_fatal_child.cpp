// Sets the session log up under the given home, logs a line and then ends as the second
// argument says, without the log's shutdown: "fatal" (a fatal message), "crash" (a
// segmentation fault) or "exit" (std::exit), so a test can check what reached the file.
#include "app/logger.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <csignal>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[])
{
    if (argc > 1)
        qputenv(TEST_HOME_VARIABLE, argv[1]);
    const char *end = argc > 2 ? argv[2] : "fatal";
    QCoreApplication application(argc, argv);
    Logger::initialize();
    qDebug("[App] before the end");
    if (std::strcmp(end, "crash") == 0)
        std::raise(SIGSEGV);
    if (std::strcmp(end, "exit") == 0)
        std::exit(0);
    qFatal("[App] fatal %s", "message");
    return 0;
}

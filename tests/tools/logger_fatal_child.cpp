// Sets the session log up under the given home and dies of a fatal message, so a test can
// check that the line reached the file before the process aborted.
#include "app/logger.h"

#include <QCoreApplication>
#include <QtGlobal>

int main(int argc, char *argv[])
{
    if (argc > 1)
        qputenv(TEST_HOME_VARIABLE, argv[1]);
    QCoreApplication application(argc, argv);
    Logger::initialize();
    qDebug("[App] before the end");
    qFatal("[App] fatal %s", "message");
    return 0;
}

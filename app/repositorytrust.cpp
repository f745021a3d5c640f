/*
 * Holds steps back behind two flags and a queue until the default TLS configuration is set.
 * defer() raises the flag, load() parses the certificates on a pool thread, and the watcher's
 * finished signal hands the list to trust(), which sets the default and releases the queue. The
 * flags and the queue have no lock, so the functions here belong on the GUI thread.
 */
#include "app/repositorytrust.h"

#include "app/tools.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtConcurrent>

#include <utility>

namespace RepositoryTrust {
namespace {

struct Waiting
{
    QPointer<QObject> context;
    std::function<void()> then;
};

bool pending = false;
bool loading = false;
QList<Waiting> waiting;

void release()
{
    pending = false;
    loading = false;
    // Emptied before any step runs, so a step that calls defer() and whenReady() again fills a new
    // list and not the one being walked.
    const QList<Waiting> ready = std::exchange(waiting, {});
    for (const Waiting &step : ready) {
        if (step.context)
            step.then();
    }
}

// The system's CAs and the compiled-in ones, or nothing when none is compiled in: the
// system's are Qt's default already. Reading either loads the TLS backend.
QList<QSslCertificate> trustedCertificates()
{
    const QList<QSslCertificate> compiledIn = Tools::repositoryCertificates();
    if (compiledIn.isEmpty())
        return {};
    return Tools::systemCertificates() + compiledIn;
}

void trust(const QList<QSslCertificate> &certificates)
{
    if (!certificates.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    release();
}

} // namespace

void defer()
{
    pending = true;
}

void load()
{
    if (!pending || loading)
        return;
    loading = true;
    auto *watcher = new QFutureWatcher<QList<QSslCertificate>>(QCoreApplication::instance());
    // Connected before setFuture(), so that a quick finish is not missed.
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher] {
        trust(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(trustedCertificates));
}

bool isReady()
{
    return !pending;
}

void whenReady(QObject *context, std::function<void()> then)
{
    if (!pending) {
        then();
        return;
    }
    waiting.append({context, std::move(then)});
}

} // namespace RepositoryTrust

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
QList<QSslCertificate> compiledIn;
QList<Waiting> waiting;

void finish(const QList<QSslCertificate> &system)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(system + compiledIn);
    QSslConfiguration::setDefaultConfiguration(configuration);
    pending = false;
    loading = false;
    const QList<Waiting> ready = std::exchange(waiting, {});
    for (const Waiting &step : ready) {
        if (step.context)
            step.then();
    }
}

} // namespace

void defer()
{
    compiledIn = Tools::repositoryCertificates();
    pending = !compiledIn.isEmpty();
}

void load()
{
    if (!pending || loading)
        return;
    loading = true;
    auto *watcher = new QFutureWatcher<QList<QSslCertificate>>(QCoreApplication::instance());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher] {
        finish(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run([] { return QSslConfiguration::systemCaCertificates(); }));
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

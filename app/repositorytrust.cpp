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

void release()
{
    pending = false;
    loading = false;
    const QList<Waiting> ready = std::exchange(waiting, {});
    for (const Waiting &step : ready) {
        if (step.context)
            step.then();
    }
}

void trust(const QList<QSslCertificate> &system)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(system + compiledIn);
    QSslConfiguration::setDefaultConfiguration(configuration);
    release();
}

} // namespace

void defer()
{
    compiledIn = Tools::repositoryCertificates();
    pending = true;
}

void load()
{
    if (!pending || loading)
        return;
    if (compiledIn.isEmpty()) {
        // Nothing to add: the system's CAs are Qt's default already.
        release();
        return;
    }
    loading = true;
    auto *watcher = new QFutureWatcher<QList<QSslCertificate>>(QCoreApplication::instance());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher] {
        trust(watcher->result());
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

/*
 * Checks that network access can be renewed while a reply is still streaming in: the old reply
 * stays usable on its own manager until it is aborted and deleted, and a request made afterwards
 * completes on a new one.
 */
#include "app/tools.h"
#include "engine/networkaccess.h"
#include "testmirror.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtTest>

class tst_NetworkAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void renewedAccessAsksAtOnceAfterAFlood();

private:
    // Declared before the mirror, which holds its address, so it is also destroyed after it.
    RequestLog log;
    TestMirror mirror{QStringLiteral("primary"), TEST_PORT_BASE, &log};
};

void tst_NetworkAccess::initTestCase()
{
    Tools::trustRepositoryCertificates();
    QVERIFY(mirror.listen());
    mirror.setFile(QStringLiteral("small.bin"), "small");
    mirror.setRule(QStringLiteral("flood.bin"), PathRule::flooding());
}

void tst_NetworkAccess::renewedAccessAsksAtOnceAfterAFlood()
{
    NetworkAccess access;
    QSignalSpy finished(&access, &NetworkAccess::finished);
    QNetworkReply *flood
            = access.get(QNetworkRequest(QUrl(mirror.baseUrl() + QStringLiteral("flood.bin"))));
    // Body bytes have arrived, so the renewal below happens in the middle of a transfer.
    QTRY_VERIFY(flood->bytesAvailable() > 0);

    // Renewed, then aborted: the way the engine leaves a reply that sends too much.
    access.renew();
    QCOMPARE(access.findChildren<QNetworkAccessManager *>().size(), 2);
    flood->abort();
    // Checked without waiting, because abort() emits finished before it returns.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).value<QNetworkReply *>(), flood);

    QNetworkReply *small
            = access.get(QNetworkRequest(QUrl(mirror.baseUrl() + QStringLiteral("small.bin"))));
    // Compared while flood still exists; its deletion is asked for only after this.
    QVERIFY(small->manager() != flood->manager());
    flood->deleteLater();
    QTRY_COMPARE(finished.size(), 2);
    QCOMPARE(small->error(), QNetworkReply::NoError);
    QCOMPARE(small->readAll(), QByteArray("small"));
    // The old manager went with the last of its replies.
    QTRY_COMPARE(access.findChildren<QNetworkAccessManager *>().size(), 1);
    delete small;
}

QTEST_GUILESS_MAIN(tst_NetworkAccess)
#include "tst_networkaccess.moc"

/*
 * Fetches and checks the signature of a downloaded manifest before the manifest is evaluated. The
 * manifest waits in a member while a second request runs, and the awaitingSignature flag steers
 * that reply to the signature handler. An accepted manifest goes on to evaluation and its
 * timestamp is remembered; a refused one takes the failed-request path to the next mirror. The
 * timestamp reaches the rollback guard only through keepAcceptedManifestTimestamp().
 */
#include "engine/downloader.h"

#include "app/configuration.h"
#include "app/tools.h"
#include "engine/networkdiagnostics.h"
#include "install/manifestsignature.h"
#include "install/minisign.h"
#include "install/rollbackguard.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>

namespace {

const QString signatureSuffix = QStringLiteral(".minisig");

} // namespace

// The manifest's signature lies beside it on the same mirror: its path + ".minisig",
// with the same stamp. The manifest is held unread until the signature has been checked.
void Downloader::requestManifestSignature(QNetworkReply *manifestReply)
{
    manifestAwaitingSignature = transfer.answer(manifestReply).release();
    // Set before the request starts, since onFilesReceived() picks the handler by this flag.
    awaitingSignature = true;
    QUrl url = manifestReply->request().url();
    // Only the path changes, so the query stays: "/x/list.json?v=1" becomes
    // "/x/list.json.minisig?v=1".
    url.setPath(url.path() + signatureSuffix);
    startRequest(QNetworkRequest(url), "signature");
}

void Downloader::handleSignatureReply(QNetworkReply *reply)
{
    // Cleared before any outcome, because a refusal requests a manifest from another mirror, and
    // that reply must reach handleManifestReply().
    awaitingSignature = false;
    QByteArray manifest = std::exchange(manifestAwaitingSignature, QByteArray());
    CappedBody &signature = transfer.answer(reply);
    logReplyDetails(QStringLiteral("signature"), reply, signature.size());

    ManifestSignatureCheck check;
    QList<Minisign::PublicKey> keys;
    QString keyProblem;
    if (reply->error() != QNetworkReply::NoError) {
        // An abort reason set on the reply says more than the generic network error, so it is
        // preferred.
        const QString abortReason = reply->property("abortReason").toString();
        check.problem = QStringLiteral("no signature: %1")
                                .arg(abortReason.isEmpty() ? reply->errorString() : abortReason);
    } else if (signature.tooLarge()) {
        check.problem = QStringLiteral("no signature: signature-too-large");
    } else if (!parseRepositoryKeys(repositoryPublicKey, &keys, &keyProblem)) {
        check.problem = QStringLiteral("the built-in public key is unusable: %1").arg(keyProblem);
    } else {
        QString manifestName = reply->request().url().fileName();
        // Gives back the manifest's own name for the check: "list.json.minisig" becomes
        // "list.json".
        manifestName.chop(signatureSuffix.size());
        check = checkManifestSignature(
                keys, manifestName, manifest, signature.release(),
                RollbackGuard::newestAcceptedTimestamp(Tools::getFilesDir()));
    }
    if (!check.accepted) {
        refuseSignedManifest(QStringLiteral("signature rejected url=%1 reason=%2")
                                     .arg(reply->url().toString(), check.problem));
        return;
    }
    acceptedManifestTimestamp = check.timestamp;
    qDebug().noquote() << QStringLiteral(
                                  "[Manifest] Signature verified url=%1 keyId=%2 timestamp=%3")
                                  .arg(reply->url().toString(), check.keyId,
                                       QString::number(check.timestamp));
    evaluateManifest(std::move(manifest), reply->request().url());
}

// This mirror's manifest cannot be trusted: the same as a failed manifest request.
void Downloader::refuseSignedManifest(const QString &reason)
{
    qWarning().noquote() << QStringLiteral("[Manifest] Refusing the manifest of %1: %2")
                                    .arg(currentRepository, reason);
    // Makes failManifestRequest() report an unverifiable update instead of a connection problem
    // once the backup has failed too.
    manifestVerificationFailed = true;
    // A negative value makes keepAcceptedManifestTimestamp() store nothing, so a timestamp
    // accepted earlier cannot be recorded after this refusal.
    acceptedManifestTimestamp = -1;
    failManifestRequest();
}

// Called once the whole update has succeeded: from now on no older manifest is accepted.
void Downloader::keepAcceptedManifestTimestamp()
{
    if (acceptedManifestTimestamp < 0)
        return;
    if (!RollbackGuard::recordAcceptedTimestamp(Tools::getFilesDir(), acceptedManifestTimestamp))
        qWarning().noquote() << QStringLiteral("[Manifest] Could not keep the accepted manifest "
                                               "timestamp in %1")
                                        .arg(Tools::getFilesDir() + RollbackGuard::storeFileName());
}

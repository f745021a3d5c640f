#include "app/tools.h"

#include <QDebug>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace Tools {
namespace {
// Present only when the build named REPOSITORY_CA_FILE. Qt's OpenSSL backend does not
// read SSL_CERT_FILE, so a private repository CA has to be compiled in.
const QString caResource = QStringLiteral(":/certs/repository-ca.pem");
} // namespace

bool hasRepositoryCertificates()
{
    return QFile::exists(caResource);
}

QList<QSslCertificate> repositoryCertificates()
{
    QFile pem(caResource);
    if (!pem.open(QIODevice::ReadOnly))
        return {};
    const QList<QSslCertificate> certificates = QSslCertificate::fromDevice(&pem, QSsl::Pem);
    if (certificates.isEmpty()) {
        qWarning().noquote() << QStringLiteral(
                "[Network] Embedded repository CA file holds no certificate");
    }
    return certificates;
}

QList<QSslCertificate> systemCertificates()
{
#ifdef Q_OS_LINUX
    // Qt reads every file of the certificate folders instead, each CA twice (its file and
    // its hashed link): about twice as long, while the first request waits for it.
    static const char *const bundles[]
            = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
               "/etc/ssl/ca-bundle.pem"};
    for (const char *bundle : bundles) {
        const QList<QSslCertificate> found
                = QSslCertificate::fromPath(QString::fromLatin1(bundle), QSsl::Pem);
        if (!found.isEmpty())
            return found;
    }
#endif
    return QSslConfiguration::systemCaCertificates();
}

int trustRepositoryCertificates()
{
    const QList<QSslCertificate> certificates = repositoryCertificates();
    if (certificates.isEmpty())
        return 0;
    // addCaCertificates() would switch off the on-demand loading of the system store,
    // so the system's CAs are listed explicitly.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(systemCertificates() + certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return int(certificates.size());
}

} // namespace Tools

/*
 * Switches Qt to its OpenSSL backend on Windows when a CA is compiled in, and reports which
 * backend is active afterwards.
 */
#include "app/tlsbackend.h"

#include <QDebug>
#include <QSslSocket>
#include <QStringList>

namespace TlsBackend {

QString select(bool caCompiledIn)
{
#ifdef Q_OS_WIN
    const QString openSsl = QStringLiteral("openssl");
    // Without a compiled-in CA the test stops before setActiveBackend(); a failed switch is logged
    // and the run goes on.
    if (caCompiledIn && !QSslSocket::setActiveBackend(openSsl)) {
        qWarning().noquote()
                << QStringLiteral("[Network] The OpenSSL TLS backend (tls/qopensslbackend.dll "
                                  "with libssl-3-x64.dll and libcrypto-3-x64.dll) could not be "
                                  "loaded; the compiled-in repository CA is not trusted. "
                                  "Backends found: %1")
                           .arg(QSslSocket::availableBackends().join(QStringLiteral(", ")));
    }
#else
    Q_UNUSED(caCompiledIn);
#endif
    return QSslSocket::activeBackend();
}

} // namespace TlsBackend

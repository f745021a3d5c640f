#pragma once

#include <QString>

// Qt's schannel backend on Windows trusts the system's store and nothing added in code, so
// a build with a CA compiled in from REPOSITORY_CA_FILE ships Qt's OpenSSL backend beside it
// and must use that one. Elsewhere, and without a compiled-in CA, Qt's choice stands.
namespace TlsBackend {

// Picks the backend; call it before anything touches TLS or a certificate. Returns the
// name of the backend in use, and logs when the one that was needed could not be loaded.
QString select(bool caCompiledIn);

} // namespace TlsBackend

#pragma once

#include <QList>
#include <QString>

#include <functional>

class QSslCertificate;

namespace Tools {

// Decisions taken from a product type (QSysInfo::productType()) or a home path, kept
// pure so every platform's answer can be checked on any machine.
bool isMacProductType(const QString &productType);
bool isWindowsProductType(const QString &productType);
QString osForProductType(const QString &productType);
QString filesDirFor(const QString &homePath, const QString &os);

bool isMacPlatform();
bool isWindowsPlatform();
QString getOS();
QString getFilesDir();

void useBackupRepository();
void setJVMPath(const QString &path);

// The certificates compiled in from REPOSITORY_CA_FILE; none in a build without it.
QList<QSslCertificate> repositoryCertificates();
// Whether the build has them, known without parsing them (which would start a TLS backend).
bool hasRepositoryCertificates();
// The CAs the system trusts. On Linux they come from the one bundle file a distribution
// keeps of them, as curl reads it, where there is one.
QList<QSslCertificate> systemCertificates();
// Adds them to the CAs trusted by default, at once; the system's CAs stay trusted. Returns
// how many were added. The starter itself goes through RepositoryTrust.
int trustRepositoryCertificates();

// Stages the launcher JAR and starts Java detached, then ends the application; beforeExit
// runs once the start was tried, whatever its outcome, before the run is marked as ended.
void startLauncher(const std::function<void()> &beforeExit = {});

} // namespace Tools

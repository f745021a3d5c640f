#pragma once

#include <QString>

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

// Adds the certificates compiled in from REPOSITORY_CA_FILE to the CAs trusted by
// default; the system's CAs stay trusted. Returns how many were added.
int trustRepositoryCertificates();

void startLauncher();

} // namespace Tools

#pragma once

#include <QString>

struct SpaceShortage;

// The boxes that end an installation, shared by the manifest evaluation and the saving of
// files. Texts are translated in the "Downloader" context.
namespace InstallErrors {

// The "Error" warning box with text, then the request to exit with 0.
void stopWithError(const QString &text);

QString notEnoughDiskSpaceText(const SpaceShortage &shortage);
QString doesNotMatchListText(const QString &savePath, const QString &urlText);

} // namespace InstallErrors

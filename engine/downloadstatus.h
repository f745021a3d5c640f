/*
 * Gives a download's coarse status and its finer detail state fixed 32-bit values, and declares
 * both as metatypes so a QVariant can hold them.
 */
#pragma once

#include <QMetaType>
#include <QtGlobal>

enum class DownloadStatus : qint32 {
    Finished = 0,
    Checking = 1,
    Downloading = 2,
};

enum class DownloadDetailState : qint32 {
    Preparing = 0,
    Checking = 1,
    Connecting = 2,
    Downloading = 3,
    SlowProbingMirror = 4,
    FastestMirrorSelected = 5,
    SwitchingToReserve = 6,
    SwitchingToBackup = 7,
    SwitchingMirror = 8,
};

Q_DECLARE_METATYPE(DownloadStatus)
Q_DECLARE_METATYPE(DownloadDetailState)

#pragma once

#include <QFileDevice>

// The modes a repository tree is written with: readable by every user, so a web server
// running as its own user can serve it whatever the source's modes were.
constexpr QFileDevice::Permissions servedFileMode
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
          | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr QFileDevice::Permissions servedFolderMode = servedFileMode | QFileDevice::ExeOwner
                                                      | QFileDevice::ExeUser | QFileDevice::ExeGroup
                                                      | QFileDevice::ExeOther;

// Unix permission bits (0644) of Qt's permission flags.
inline int unixModeOf(QFileDevice::Permissions permissions)
{
    const int p = int(permissions);
    return ((p >> 12) & 7) << 6 | ((p >> 4) & 7) << 3 | (p & 7);
}

/*
 * Replaces a file's whole permission set with one fixed mask, so bits outside it, such as write
 * for group, are cleared.
 */
#include "install/permissions.h"

#include <QFileDevice>

void applyFullAccessPermissions(QFileDevice &device)
{
    device.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                          | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser
                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                          | QFileDevice::ExeOther);
}

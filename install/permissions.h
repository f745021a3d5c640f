#pragma once

class QFileDevice;

// rwx for the owner, r-x for group and others; the result is ignored on purpose.
void applyFullAccessPermissions(QFileDevice &device);

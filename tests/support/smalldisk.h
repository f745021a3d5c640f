#pragma once

#include <QString>

// A tmpfs of a few MiB mounted over an existing directory, for runs that must meet a full
// disk. The mount lives in a mount namespace of this process's own, so nothing outside
// the test sees it. It needs Linux and the right to mount (root in CI); otherwise
// isMounted() is false and reason() says why, for QSKIP. Under Wine the Linux side mounts
// it, in the mount namespace scripts/test-windows gives the whole suite.
class SmallDisk
{
public:
    // fileEntries > 0 limits the inodes too (nr_inodes), for a disk with room but no file
    // entries left.
    SmallDisk(const QString &directory, qint64 bytes, qint64 fileEntries = 0);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return mounted; }
    QString reason() const { return whyNot; }
    QString path() const { return directory; }

private:
    QString directory;
    QString unixDirectory; // under Wine
    bool mounted = false;
    QString whyNot;
};

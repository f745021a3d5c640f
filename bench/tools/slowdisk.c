// LD_PRELOAD shim that makes regular files slow to write: each write of 64 KiB or more to
// a regular file first sleeps as long as the disk would take at SLOWDISK_MBPS megabytes a
// second (default 100). Sockets, pipes and small writes are left alone.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static void wait_for_disk(int fd, size_t bytes)
{
    struct stat info;
    if (bytes < 65536 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return;
    const char *rate = getenv("SLOWDISK_MBPS");
    const double mbps = rate && atof(rate) > 0 ? atof(rate) : 100.0;
    const double seconds = (double)bytes / (mbps * 1e6);
    struct timespec pause = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    nanosleep(&pause, NULL);
}

ssize_t write(int fd, const void *buffer, size_t bytes)
{
    static ssize_t (*real)(int, const void *, size_t);
    if (!real)
        real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    wait_for_disk(fd, bytes);
    return real(fd, buffer, bytes);
}

ssize_t pwrite64(int fd, const void *buffer, size_t bytes, off_t offset)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real)
        real = (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
    wait_for_disk(fd, bytes);
    return real(fd, buffer, bytes, offset);
}

/* Preloaded in the crash-state guest to show that the check can fail: the
 * flushes of regular files (the copies, the kept files and the journal) and
 * of whole file systems return success and do nothing. A directory's flush
 * still reaches the disk, so names are made durable before their contents,
 * which is the fault the copies' flushes exist to prevent. */
#define _GNU_SOURCE
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int is_regular_file(int descriptor)
{
    struct stat status;
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

int fsync(int descriptor)
{
    if (is_regular_file(descriptor))
        return 0;
    return (int)syscall(SYS_fsync, descriptor);
}

int fdatasync(int descriptor)
{
    if (is_regular_file(descriptor))
        return 0;
    return (int)syscall(SYS_fdatasync, descriptor);
}

int syncfs(int descriptor)
{
    (void)descriptor;
    return 0;
}

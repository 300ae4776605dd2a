/* Injects file faults for the fault tests: loaded with LD_PRELOAD into the
 * 32-bit Wine loader, or into the Linux qexmerge, it makes reads of one file
 * fail part-way, one file vanish the moment it is opened, or the flush of one
 * file fail.
 *
 *   QEX_FAIL_READ=TEXT   reads of a file whose path contains TEXT fail (EIO)
 *                        once QEX_FAIL_READ_AFTER bytes (default 0) are read
 *   QEX_VANISH=TEXT      a file whose path contains TEXT is removed just
 *                        before it is opened
 *   QEX_SWAP=TEXT        a file whose path contains TEXT is replaced, once, by
 *                        another whole file (written aside and renamed over
 *                        it, as another program would) just before it is opened
 *   QEX_FAIL_FSYNC=TEXT  fsync of a file or directory whose path ends in TEXT
 *                        fails (EIO)
 *   QEX_FAIL_LISTING=TEXT  the listing of a directory whose path ends in TEXT
 *                        fails (EIO) once QEX_FAIL_LISTING_AFTER entries
 *                        (default 0) are read: readdir, and getdents64 after
 *                        its first batch
 *   QEX_SHORT_WRITE=TEXT the disk is full for a moment while a file whose
 *                        path ends in TEXT grows past QEX_SHORT_WRITE_AT
 *                        bytes: the write that reaches it stops there (a
 *                        short write), the next write fails (ENOSPC), and
 *                        the writes after it succeed again
 *
 * Under Wine the wineserver opens files for its clients, so it must carry the
 * shim for the last two.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int path_of_fd_contains(int fd, const char *text)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    return strstr(path, text) != NULL;
}

static int path_of_fd_ends_with(int fd, const char *text)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, sizeof path - 1);
    const size_t text_length = strlen(text);
    if (length <= 0 || (size_t)length < text_length)
        return 0;
    path[length] = '\0';
    return strcmp(path + length - text_length, text) == 0;
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const char *text = getenv("QEX_FAIL_FSYNC");
    if (text && *text && path_of_fd_ends_with(fd, text)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

/* How many bytes from `offset` a read of `fd` may take before it fails:
 * -1 for no limit. */
static long long allowed(int fd, long long offset)
{
    const char *text = getenv("QEX_FAIL_READ");
    if (!text || !*text || !path_of_fd_contains(fd, text))
        return -1;
    const char *after = getenv("QEX_FAIL_READ_AFTER");
    const long long limit = after ? atoll(after) : 0;
    return offset >= limit ? 0 : limit - offset;
}

static size_t limit_count(int fd, long long offset, size_t count, int *fail)
{
    const long long left = allowed(fd, offset);
    *fail = left == 0;
    return left > 0 && (long long)count > left ? (size_t)left : count;
}

ssize_t read(int fd, void *buffer, size_t count)
{
    static ssize_t (*real)(int, void *, size_t);
    if (!real)
        real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    int fail;
    count = limit_count(fd, lseek64(fd, 0, SEEK_CUR), count, &fail);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count);
}

ssize_t pread64(int fd, void *buffer, size_t count, off64_t offset)
{
    static ssize_t (*real)(int, void *, size_t, off64_t);
    if (!real)
        real = (ssize_t(*)(int, void *, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
    int fail;
    count = limit_count(fd, offset, count, &fail);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset)
{
    return pread64(fd, buffer, count, offset);
}

/* The text that replaces a swapped file. */
static const char swapped_content[] = "replaced by another program\n";

/* Once per path and process: threads that open the path at the same moment
 * (the program's own, or Wine's) must not replace it twice, a second apart. */
static void swap_once(const char *path)
{
    static pthread_mutex_t swapping = PTHREAD_MUTEX_INITIALIZER;
    static char done[16][4096];
    static int done_count;
    pthread_mutex_lock(&swapping);
    int seen = 0;
    for (int i = 0; i < done_count && !seen; ++i)
        seen = strcmp(done[i], path) == 0;
    if (!seen && done_count < 16 && strlen(path) < sizeof done[0] && access(path, F_OK) == 0) {
        strcpy(done[done_count++], path);
        char aside[4200];
        snprintf(aside, sizeof aside, "%s.swap", path);
        FILE *file = fopen(aside, "w");
        if (file) {
            fputs(swapped_content, file);
            fclose(file);
            rename(aside, path);
        }
    }
    pthread_mutex_unlock(&swapping);
}

static void vanish_if_marked(const char *path)
{
    if (!path)
        return;
    const char *vanish = getenv("QEX_VANISH");
    if (vanish && *vanish && strstr(path, vanish))
        unlink(path);
    const char *swap = getenv("QEX_SWAP");
    if (swap && *swap && strstr(path, swap))
        swap_once(path);
}

/* The whole path of `path` opened relative to the directory `directory`, or
 * to the current directory (as Wine opens a name relative to a directory
 * handle: it makes the directory current first), in `whole`. */
static const char *whole_path(int directory, const char *path, char *whole, size_t size)
{
    if (!path || path[0] == '/')
        return path;
    char base[4096];
    if (directory == AT_FDCWD) {  /* relative to a directory made current (fchdir) */
        if (!getcwd(base, sizeof base))
            return path;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
        const ssize_t length = readlink(link, base, sizeof base - 1);
        if (length <= 0)
            return path;
        base[length] = '\0';
    }
    while (path[0] == '.' && path[1] == '/')
        path += 2;
    snprintf(whole, size, "%s/%s", base, path);
    return whole;
}

#define OPEN_WRAPPER(name, directory_of_path, ...)                               \
    int name(__VA_ARGS__, int flags, ...)                                        \
    {                                                                            \
        static int (*real)(__VA_ARGS__, int, ...);                               \
        if (!real)                                                               \
            real = (int (*)(__VA_ARGS__, int, ...))dlsym(RTLD_NEXT, #name);      \
        va_list arguments;                                                       \
        va_start(arguments, flags);                                              \
        const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0; \
        va_end(arguments);                                                       \
        char whole[8300];                                                        \
        vanish_if_marked(whole_path(directory_of_path, path, whole, sizeof whole)); \
        return OPEN_CALL;                                                        \
    }

#define OPEN_CALL real(path, flags, mode)
OPEN_WRAPPER(open, AT_FDCWD, const char *path)
OPEN_WRAPPER(open64, AT_FDCWD, const char *path)
#undef OPEN_CALL
#define OPEN_CALL real(directory, path, flags, mode)
OPEN_WRAPPER(openat, directory, int directory, const char *path)
OPEN_WRAPPER(openat64, directory, int directory, const char *path)
#undef OPEN_CALL

/* Whether the listing through `fd` must fail now, having given `given`
 * entries so far. */
static int listing_fails(int fd, long long given)
{
    const char *text = getenv("QEX_FAIL_LISTING");
    if (!text || !*text || !path_of_fd_ends_with(fd, text))
        return 0;
    const char *after = getenv("QEX_FAIL_LISTING_AFTER");
    return given >= (after ? atoll(after) : 0);
}

/* Entries given so far by each open listing, by its DIR. */
static struct {
    const void *directory;
    long long given;
} listings[64];

static long long *given_by(const void *directory)
{
    for (int i = 0; i < 64; ++i)
        if (listings[i].directory == directory)
            return &listings[i].given;
    for (int i = 0; i < 64; ++i)
        if (!listings[i].directory) {
            listings[i].directory = directory;
            listings[i].given = 0;
            return &listings[i].given;
        }
    return NULL;
}

#define READDIR_WRAPPER(name, entry_type)                                        \
    entry_type *name(DIR *directory)                                             \
    {                                                                            \
        static entry_type *(*real)(DIR *);                                       \
        if (!real)                                                               \
            real = (entry_type * (*)(DIR *)) dlsym(RTLD_NEXT, #name);            \
        long long *given = given_by(directory);                                  \
        if (given && listing_fails(dirfd(directory), *given)) {                  \
            errno = EIO;                                                         \
            return NULL;                                                         \
        }                                                                        \
        entry_type *entry = real(directory);                                     \
        if (given && entry)                                                      \
            ++*given;                                                            \
        return entry;                                                            \
    }

READDIR_WRAPPER(readdir, struct dirent)
READDIR_WRAPPER(readdir64, struct dirent64)

int closedir(DIR *directory)
{
    static int (*real)(DIR *);
    if (!real)
        real = (int (*)(DIR *))dlsym(RTLD_NEXT, "closedir");
    for (int i = 0; i < 64; ++i)
        if (listings[i].directory == directory)
            listings[i].directory = NULL;
    return real(directory);
}

/* A program that reads directories itself gets its first batch whole, and
 * an error for the next. */
ssize_t getdents64(int fd, void *buffer, size_t size)
{
    static ssize_t (*real)(int, void *, size_t);
    if (!real)
        real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "getdents64");
    if (listing_fails(fd, 0) && lseek64(fd, 0, SEEK_CUR) != 0) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, size);
}

ssize_t write(int fd, const void *buffer, size_t count)
{
    static ssize_t (*real)(int, const void *, size_t);
    static int state; /* 0: the disk has room, 1: full for the next write, 2: done */
    if (!real)
        real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    const char *text = getenv("QEX_SHORT_WRITE");
    if (state == 2 || !text || !*text || !path_of_fd_ends_with(fd, text))
        return real(fd, buffer, count);
    if (state == 1) {
        state = 2;
        errno = ENOSPC;
        return -1;
    }
    const char *at = getenv("QEX_SHORT_WRITE_AT");
    const off_t limit = at ? atoll(at) : 0;
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0 || size + (off_t)count <= limit)
        return real(fd, buffer, count);
    state = 1;
    if (size >= limit) {
        state = 2;
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buffer, (size_t)(limit - size));
}

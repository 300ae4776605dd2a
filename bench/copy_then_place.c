// The least that a merge which copies first and then places asks of the
// kernel, with no bookkeeping around it: for the benchmark, a floor under
// qexmerge's time on the same tree. A name of 40 bytes in SECONDARY is
// copied when MAIN lacks it or holds it with an older last-write second;
// each copy is written as a file with no name in a work directory inside
// MAIN, then linked to a new name, or linked to a temporary name and renamed
// over the older file; the copies and MAIN are flushed once, at the end (a
// name may so reach the disk before its content: on a disk this floor lies
// lower still than a merge that must not allow that). It keeps none of
// qexmerge's other promises: no turns between runs, no second look, no
// owners, no report, and any failure ends it.
//
// Usage: copy_then_place MAIN SECONDARY THREADS
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char work_name[] = ".copy-then-place";

static int main_fd, secondary_fd, work_fd;
static char** names;  // the secondary's 40-byte names
static size_t name_count;
static char* listed_in_main;  // per name: whether main's listing holds it
static atomic_size_t next_name;

static void fail(const char* what, const char* name)
{
    fprintf(stderr, "copy_then_place: %s %s: %m\n", what, name ? name : "");
    exit(1);
}

static char** list_names(int directory, size_t* count)
{
    DIR* listing = fdopendir(dup(directory));
    if (!listing)
        fail("listing", NULL);
    size_t capacity = 1024;
    char** listed = malloc(capacity * sizeof *listed);
    *count = 0;
    for (struct dirent* entry; (entry = readdir(listing));) {
        if (strlen(entry->d_name) != 40)
            continue;
        if (*count == capacity)
            listed = realloc(listed, (capacity *= 2) * sizeof *listed);
        listed[(*count)++] = strdup(entry->d_name);
    }
    closedir(listing);
    return listed;
}

static int compare_names(const void* a, const void* b)
{
    return strcmp(*(char* const*)a, *(char* const*)b);
}

static void copy_one(size_t i)
{
    const char* name = names[i];
    struct stat main_status, status;
    int replace = 0;
    if (listed_in_main[i] && fstatat(main_fd, name, &main_status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (fstatat(secondary_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            fail("looking at", name);
        if (status.st_mtim.tv_sec <= main_status.st_mtim.tv_sec)
            return;
        replace = 1;
    }
    const int source = openat(secondary_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0 || fstat(source, &status) != 0)
        fail("opening", name);
    const int copy = openat(work_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, status.st_mode & 0777);
    if (copy < 0)
        fail("making a copy of", name);
    for (off_t left = status.st_size; left > 0;) {
        const ssize_t copied = copy_file_range(source, NULL, copy, NULL, (size_t)left, 0);
        if (copied <= 0)
            fail("copying", name);
        left -= copied;
    }
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (futimens(copy, times) != 0)
        fail("dating", name);
    close(source);
    if (!replace) {
        if (linkat(copy, "", main_fd, name, AT_EMPTY_PATH) != 0)
            fail("naming", name);
    } else {
        char temporary[32];
        snprintf(temporary, sizeof temporary, "%zu", i);
        if (linkat(copy, "", work_fd, temporary, AT_EMPTY_PATH) != 0 ||
            renameat(work_fd, temporary, main_fd, name) != 0)
            fail("replacing", name);
    }
    close(copy);
}

static void* copy_names(void* unused)
{
    (void)unused;
    for (size_t i; (i = atomic_fetch_add(&next_name, 1)) < name_count;)
        copy_one(i);
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: copy_then_place MAIN SECONDARY THREADS\n");
        return 2;
    }
    const int threads = atoi(argv[3]);
    main_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    secondary_fd = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (main_fd < 0 || secondary_fd < 0 || threads < 1 || threads > 64)
        fail("opening", "the directories");
    if (mkdirat(main_fd, work_name, 0700) != 0 ||
        (work_fd = openat(main_fd, work_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
        fail("making", work_name);

    // Main's names, read once, spare a look-up of every new name.
    size_t main_count;
    char** main_names = list_names(main_fd, &main_count);
    qsort(main_names, main_count, sizeof *main_names, compare_names);
    names = list_names(secondary_fd, &name_count);
    listed_in_main = calloc(name_count, 1);
    for (size_t i = 0; i < name_count; ++i)
        listed_in_main[i] = bsearch(&names[i], main_names, main_count, sizeof *main_names, compare_names) != NULL;

    pthread_t helpers[64];
    for (int t = 1; t < threads; ++t)
        pthread_create(&helpers[t], NULL, copy_names, NULL);
    copy_names(NULL);
    for (int t = 1; t < threads; ++t)
        pthread_join(helpers[t], NULL);

    if (syncfs(work_fd) != 0 || fsync(main_fd) != 0)
        fail("flushing", argv[1]);
    if (unlinkat(main_fd, work_name, AT_REMOVEDIR) != 0)
        fail("removing", work_name);
    return 0;
}

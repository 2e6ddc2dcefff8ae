// SPDX-License-Identifier: MIT
// Loaded into the batch by LD_PRELOAD, for the writes into files below PW_WRITES_BELOW:
// - PW_FAIL_WRITES_ERRNO=N: every such write fails with errno N, as a disk over its quota or a
//   server gone makes it fail, which Linux gives no unprivileged way to meet for real;
// - PW_HOLD_WRITES_AFTER=N: the writes after the first N never return, so that a task is still
//   under way, part of its archives written, whenever its killer looks, however fast the machine.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*PwriteCall)(int, const void *, size_t, off_t);

static long g_writes = 0;

// An unnamed file's link reads "FOLDER/#INODE (deleted)": below the folder as a named one is.
static int below(int fd)
{
    const char *folder = getenv("PW_WRITES_BELOW");
    if (!folder || !*folder)
        return 0;
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0)
        return 0;
    target[length] = '\0';
    const size_t prefix = strlen(folder);
    return strncmp(target, folder, prefix) == 0 && target[prefix] == '/';
}

static ssize_t faultOrWrite(const char *name, int fd, const void *data, size_t length, off_t at)
{
    if (below(fd)) {
        const char *failure = getenv("PW_FAIL_WRITES_ERRNO");
        if (failure && atoi(failure) != 0) {
            errno = atoi(failure);
            return -1;
        }
        const char *hold = getenv("PW_HOLD_WRITES_AFTER");
        if (hold && __atomic_add_fetch(&g_writes, 1, __ATOMIC_SEQ_CST) > atol(hold)) {
            for (;;)
                pause();
        }
    }
    // ISO C has no cast from dlsym's object pointer to a function's; POSIX makes the bytes one.
    void *symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        errno = ENOSYS;
        return -1;
    }
    PwriteCall real;
    memcpy(&real, &symbol, sizeof real);
    return real(fd, data, length, at);
}

ssize_t pwrite(int fd, const void *data, size_t length, off_t at)
{
    return faultOrWrite("pwrite", fd, data, length, at);
}

ssize_t pwrite64(int fd, const void *data, size_t length, off_t at)
{
    return faultOrWrite("pwrite64", fd, data, length, at);
}

// SPDX-License-Identifier: MIT
// tst_zip32_helper [--ignore-path] [--verify] [--level N] [--root DIR] [--pack-limit BYTES]
//                  [--address-space MIB] [--rss] [--named-temporary] [--kill-at-heartbeat N]
//                  ARCHIVE FILE...
// Prints the library's messages, reports peak memory on stderr with --rss, and exits with the
// build's result. --kill-at-heartbeat ends the process with SIGKILL at the build's Nth
// heartbeat, as kill -9 or a crash would.
#include "zip32/pack.h"
#include "zip32/target.h"
#include "zip32/verify.h"
#include "zip32/zip32.h"
#include "zip32testing.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// PW_ZIP32_CORRUPT_BEFORE_VERIFY set: the first byte of the first entry's data is flipped
// between the archive's writing and its check, as a bad disk or a faulty writer would.
static void corruptFirstEntry(int fd)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int writable = open(path, O_RDWR | O_CLOEXEC);
    unsigned char header[30];
    if (writable < 0 || pread(writable, header, sizeof header, 0) != 30)
        abort();
    const off_t data = 30 + (header[26] | header[27] << 8) + (header[28] | header[29] << 8);
    unsigned char byte = 0;
    if (pread(writable, &byte, 1, data) != 1)
        abort();
    byte ^= 0xFF;
    if (pwrite(writable, &byte, 1, data) != 1)
        abort();
    close(writable);
}

static int g_killAt = 0;
static int g_heartbeats = 0;

static int printMessage(char *buffer, unsigned long length)
{
    if (length > 0)
        fwrite(buffer, 1, length, stdout);
    else if (g_killAt > 0 && ++g_heartbeats == g_killAt) {
        fflush(stdout);
        raise(SIGKILL);
    }
    return 0;
}

int main(int argc, char **argv)
{
    ZipOptions options{};
    options.rootDirectory = "/";
    bool reportMemory = false;
    int arg = 1;
    for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; ++arg) {
        if (strcmp(argv[arg], "--ignore-path") == 0)
            options.flags[ZIP_FLAG_IGNORE_PATH] = 1;
        else if (strcmp(argv[arg], "--verify") == 0)
            options.flags[ZIP_FLAG_TEST] = 1;
        else if (strcmp(argv[arg], "--level") == 0 && arg + 1 < argc)
            options.level = static_cast<unsigned char>(atoi(argv[++arg]));
        else if (strcmp(argv[arg], "--root") == 0 && arg + 1 < argc)
            options.rootDirectory = argv[++arg];
        else if (strcmp(argv[arg], "--pack-limit") == 0 && arg + 1 < argc)
            zip32::setPackLimit(strtoull(argv[++arg], nullptr, 10));
        else if (strcmp(argv[arg], "--address-space") == 0 && arg + 1 < argc) {
            const rlim_t bytes = rlim_t(strtoull(argv[++arg], nullptr, 10)) << 20;
            const struct rlimit limit = {bytes, bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                return 101;
        } else if (strcmp(argv[arg], "--rss") == 0)
            reportMemory = true;
        else if (strcmp(argv[arg], "--named-temporary") == 0)
            zip32::setUnnamedTemporaryFiles(false);
        else if (strcmp(argv[arg], "--kill-at-heartbeat") == 0 && arg + 1 < argc)
            g_killAt = atoi(argv[++arg]);
    }
    if (arg >= argc)
        return 100;
    const char *archive = argv[arg++];
    ZipNameList names{};
    int count = 0;
    for (; arg < argc && count < ZIP_NAME_SLOTS; ++arg)
        names.names[count++] = argv[arg];

    if (getenv("PW_ZIP32_CORRUPT_BEFORE_VERIFY"))
        zip32::setBeforeVerifyHook(corruptFirstEntry);
    ZipCallbacks callbacks{printMessage, nullptr, nullptr, nullptr};
    ZpInit(&callbacks);
    ZpSetOptions(&options);
    const int result = ZpArchive(count, archive, &names);
    fflush(stdout);
    if (reportMemory) {
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        fprintf(stderr, "maxrss_kib %ld\n", usage.ru_maxrss);
    }
    return result;
}

// SPDX-License-Identifier: MIT
#include "batch/signals.h"

#include "zip32/archiver.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

std::atomic<int> g_stopSignal{0};
std::atomic<int> g_stopWake{-1};
static_assert(std::atomic<int>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

extern "C" void stopBatch(int signal)
{
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signal);
    zip32::Archiver::stopAll();
    const int saved = errno;
    if (const int wake = g_stopWake.load(); wake >= 0) {
        [[maybe_unused]] const ssize_t wrote = ::write(wake, "", 1);
    }
    errno = saved;
}

} // namespace

void InstallBatchStopHandlers()
{
    struct sigaction action = {};
    action.sa_handler = stopBatch;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART a blocking read of standard input returns, so a
    // stop during the listing is seen at once. A second Ctrl-C must not kill
    // the program before the aborted builds have removed their files.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void SetBatchStopWake(int fd)
{
    g_stopWake.store(fd);
}

int BatchStopSignal()
{
    return g_stopSignal.load();
}

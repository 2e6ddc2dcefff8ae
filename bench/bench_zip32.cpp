// SPDX-License-Identifier: MIT
// The zip library alone: one archive per file named on standard input, built by ZpArchive on
// JOBS threads, without a window or the batch program around it. Prints the seconds taken; with
// --flush, then flushes what it wrote (ZpSyncFolder) and prints that flush's seconds on a second
// line, or with --flush syncfs has the whole file system flushed instead, as a peer.
// usage: bench_zip32 OUTPUT [--jobs N] [--level DIGIT] [--pack-limit BYTES] [--chunks on|off]
//                    [--flush own|syncfs] < list
#include "zip32/pack.h"
#include "zip32/zip32.h"
#include "zip32testing.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

int ignoreMessage(char *, unsigned long)
{
    return 0;
}

std::string archiveFor(const std::string &output, const std::string &path)
{
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return output + "/" + name + ".ZIP";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_zip32 OUTPUT [--jobs N] [--level DIGIT] "
                             "[--pack-limit BYTES] [--chunks on|off] [--flush own|syncfs] "
                             "< list\n");
        return 2;
    }
    const std::string output = argv[1];
    int jobs = 1;
    unsigned char level = 0;
    std::string flush;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--jobs") == 0)
            jobs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--level") == 0)
            level = static_cast<unsigned char>(argv[i + 1][0]);
        else if (std::strcmp(argv[i], "--pack-limit") == 0)
            zip32::setPackLimit(std::strtoull(argv[i + 1], nullptr, 10));
        else if (std::strcmp(argv[i], "--chunks") == 0)
            zip32::setChunkedDeflate(std::strcmp(argv[i + 1], "off") != 0);
        else if (std::strcmp(argv[i], "--flush") == 0)
            flush = argv[i + 1];
    }
    std::vector<std::string> files;
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty())
            files.push_back(line);
    }

    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    auto work = [&] {
        const ZipCallbacks callbacks{ignoreMessage, nullptr, nullptr, nullptr};
        ZipOptions options{};
        options.level = level;
        options.rootDirectory = "/";
        ZpInit(&callbacks);
        ZpSetOptions(&options);
        for (size_t i = next++; i < files.size(); i = next++) {
            ZipNameList names{};
            names.names[0] = files[i].c_str();
            if (ZpArchive(1, archiveFor(output, files[i]).c_str(), &names) != ZIP_OK)
                ++failures;
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < jobs; ++i)
        threads.emplace_back(work);
    for (std::thread &thread : threads)
        thread.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
    if (!flush.empty()) {
        const auto flushStart = std::chrono::steady_clock::now();
        bool flushed = false;
        if (flush == "syncfs") {
            const int folder = ::open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            flushed = folder >= 0 && ::syncfs(folder) == 0 && ::fsync(folder) == 0;
            if (folder >= 0)
                ::close(folder);
        } else {
            const ZipCallbacks callbacks{ignoreMessage, nullptr, nullptr, nullptr};
            ZpInit(&callbacks);
            flushed = ZpSyncFolder(output.c_str()) == ZIP_OK;
        }
        const std::chrono::duration<double> flushTook =
            std::chrono::steady_clock::now() - flushStart;
        std::printf("%.3f\n", flushTook.count());
        if (!flushed) {
            std::fprintf(stderr, "the flush failed\n");
            return 1;
        }
    }
    if (failures > 0)
        std::fprintf(stderr, "%d builds failed\n", failures.load());
    return failures > 0 ? 1 : 0;
}

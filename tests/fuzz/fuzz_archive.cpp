// SPDX-License-Identifier: MIT
// Archives read back: the check --verify runs on a new archive and the look --update takes at an
// old one, on whatever bytes stand where an archive should.
#include "fuzzcheck.h"
#include "zip32/layout.h"
#include "zip32/verify.h"

#include <zip.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr zip_int64_t kMostEntries = 16;

// What libzip says the archive holds, for the checks to compare against.
std::vector<zip32::ExpectedEntry> entriesOf(int fd)
{
    std::vector<zip32::ExpectedEntry> entries;
    const int copy = ::dup(fd);
    int error = 0;
    zip_t *archive = copy < 0 ? nullptr : zip_fdopen(copy, ZIP_RDONLY, &error);
    if (!archive) {
        if (copy >= 0)
            ::close(copy);
        return entries;
    }
    const zip_int64_t count = std::min(zip_get_num_entries(archive, 0), kMostEntries);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0 || !st.name)
            break;
        entries.push_back({st.name, st.size, st.crc});
    }
    zip_discard(archive);
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A regular file, as the archives are: --update's look refuses anything else.
    static QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid(), folder.errorString());
    const std::string path =
        QFile::encodeName(folder.filePath(QStringLiteral("a.ZIP"))).toStdString();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0, QString());
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        FUZZ_CHECK(put > 0, QString());
        done += size_t(put);
    }
    const bool laidOut = zip32::checkZipLayout(fd).has_value();
    const std::vector<zip32::ExpectedEntry> entries = entriesOf(fd);
    const auto verifiedOrNot = zip32::verifyArchive(fd, entries);
    const std::string verified = verifiedOrNot ? std::string() : verifiedOrNot.error();
    // The descriptor stays the caller's.
    FUZZ_CHECK(::fcntl(fd, F_GETFD) >= 0, QString());
    ::close(fd);
    // Nothing passes the read-back that strict readers would refuse.
    FUZZ_CHECK(verified.empty() <= laidOut, QString::fromStdString(verified));

    const std::string name = entries.empty() ? std::string("a.txt") : entries.front().name;
    const uint64_t bytes = entries.empty() ? 0 : entries.front().size;
    const auto held = zip32::archiveHoldsOnly(path, name, bytes);
    const std::string looked = held ? std::string() : held.error();
    FUZZ_CHECK(looked.empty() <= laidOut, QString::fromStdString(looked));
    FUZZ_CHECK(looked.empty() <= (entries.size() == 1), QString::fromStdString(looked));
    // An archive that verifies with one entry is what --update takes for up to date.
    if (verified.empty() && entries.size() == 1)
        FUZZ_CHECK(looked.empty(), QString::fromStdString(looked));
    // --move's look at an archive's sole entry agrees with --update's.
    const auto sole = zip32::soleEntryOf(path);
    const std::string soleWhy = sole ? std::string() : sole.error();
    FUZZ_CHECK(sole.has_value() <= laidOut, QString::fromStdString(soleWhy));
    if (looked.empty())
        FUZZ_CHECK(sole && sole->name == name, QString::fromStdString(soleWhy));
    return 0;
}

// SPDX-License-Identifier: MIT
#include "zip32/verify.h"

#include "platform/base/errnotext.h"
#include "zip32/layout.h"
#include "zip32/messages.h"
#include "zip32/source.h"
#include "zip32/zip32.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace zip32 {

namespace {

constexpr size_t kChunk = size_t(1) << 20;

struct Close
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using ReadArchive = std::unique_ptr<zip_t, Close>;

struct CloseEntry
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using EntryPtr = std::unique_ptr<zip_file_t, CloseEntry>;

std::string openError(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = libzipErrorText(zip_error_code_zip(&error));
    if (zip_error_code_system(&error) != 0 && zip_error_system_type(&error) == ZIP_ET_SYS)
        text += ": " + ErrnoText(zip_error_code_system(&error));
    zip_error_fini(&error);
    return text;
}

std::string hex(uint32_t value)
{
    char text[9];
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

// libzip 1.7.3 takes the 0 in the headers of an AE-2 entry of 20 bytes or more for its CRC and
// fails the read at its end: a deflated one is read decrypted but compressed and inflated here,
// and the decryption still checks the authentication code. A stored one it cannot read.
class Inflater
{
public:
    Inflater() { m_ok = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK; }
    ~Inflater()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Hands each piece of output to take; false when the stream is bad or goes on after its end.
    template <typename Take> bool feed(const char *data, size_t length, Take take)
    {
        if (!m_ok || (m_ended && length > 0))
            return false;
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_stream.avail_in = uInt(length);
        // A full output buffer may leave output inside zlib with no input left.
        for (;;) {
            m_stream.next_out = reinterpret_cast<Bytef *>(m_out.data());
            m_stream.avail_out = uInt(m_out.size());
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                return false;
            take(m_out.data(), m_out.size() - m_stream.avail_out);
            if (result == Z_STREAM_END) {
                m_ended = true;
                break;
            }
            if (m_stream.avail_out != 0)
                break;
        }
        return m_stream.avail_in == 0;
    }
    bool ended() const { return m_ended; }

private:
    z_stream m_stream{};
    std::vector<char> m_out = std::vector<char>(kChunk);
    bool m_ok = false;
    bool m_ended = false;
};

// Reads one entry to its end: libzip checks the data against the CRC it stored or, encrypted,
// its authentication code; we check it against the CRC the file had.
Expected<void, std::string> readEntry(zip_t *archive, zip_uint64_t index, const zip_stat_t &st,
                                      const ExpectedEntry &expected, const char *password)
{
    const bool inflates =
        password && (st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method == ZIP_CM_DEFLATE;
    // The password goes to this entry's decryption alone; a default password would be one more
    // copy, held by the archive for its life.
    EntryPtr file(password ? zip_fopen_index_encrypted(archive, index,
                                                       inflates ? ZIP_FL_COMPRESSED : 0, password)
                           : zip_fopen_index(archive, index, 0));
    if (!file)
        return Unexpected("entry " + expected.name + " cannot be read: " +
                          libzipErrorText(zip_error_code_zip(zip_get_error(archive))));
    std::vector<char> buffer(kChunk);
    uint64_t total = 0;
    uint32_t crc = 0;
    const auto take = [&](const char *data, size_t length) {
        crc = libdeflate_crc32(crc, data, length);
        total += uint64_t(length);
    };
    Inflater inflater;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
        if (got < 0)
            return Unexpected("entry " + expected.name + " does not read back: " +
                              libzipErrorText(zip_error_code_zip(zip_file_get_error(file.get()))));
        if (got == 0)
            break;
        if (!inflates)
            take(buffer.data(), size_t(got));
        else if (!inflater.feed(buffer.data(), size_t(got), take))
            return Unexpected("entry " + expected.name + " does not decompress");
    }
    if (inflates && !inflater.ended())
        return Unexpected("entry " + expected.name + " ends before its compressed data does");
    if (total != expected.size)
        return Unexpected("entry " + expected.name + " reads back " + std::to_string(total) +
                          " bytes, the file had " + std::to_string(expected.size));
    if (crc != expected.crc)
        return Unexpected("entry " + expected.name + " reads back with CRC " + hex(crc) +
                          ", the file had " + hex(expected.crc));
    return {};
}

int32_t encryptionOf(const zip_stat_t &st)
{
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || st.encryption_method == ZIP_EM_NONE)
        return ZIP_ENCRYPTION_NONE;
    return st.encryption_method == ZIP_EM_AES_256 ? ZIP_ENCRYPTION_AES_256 : ZIP_ENCRYPTION_OTHER;
}

} // namespace

Expected<void, std::string> verifyArchive(int fd, const std::vector<ExpectedEntry> &expected,
                                          const char *password)
{
    // libzip takes the descriptor it is given and closes it: it gets a copy.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return Unexpected("cannot read it back: " + ErrnoText(errno));
    if (::lseek(copy, 0, SEEK_SET) < 0) {
        const int error = errno;
        ::close(copy);
        return Unexpected("cannot read it back: " + ErrnoText(error));
    }
    // What unzip or Python's zipfile would refuse must not pass here.
    if (auto layout = checkZipLayout(copy); !layout) {
        ::close(copy);
        return Unexpected("it does not open as a zip archive: " + layout.error());
    }
    int error = 0;
    ReadArchive archive(zip_fdopen(copy, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        ::close(copy);
        return Unexpected("it does not open as a zip archive: " + openError(error));
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || uint64_t(count) != expected.size())
        return Unexpected("it holds " + std::to_string(count) + " entries, " +
                          std::to_string(expected.size()) + " expected");
    for (size_t i = 0; i < expected.size(); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_RAW, &st) != 0 ||
            (st.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE))
            return Unexpected("entry " + std::to_string(i + 1) + " cannot be read");
        // AE-2 leaves the CRC out of the headers of an encrypted entry, so that it gives nothing
        // of its content away (libzip 1.7.3 only under 20 bytes: the build hides the others'
        // once this check is over); the HMAC guards the data, and the read below its CRC.
        const int32_t encryption = encryptionOf(st);
        const bool crcOmitted =
            encryption == ZIP_ENCRYPTION_AES_256 && ((st.valid & ZIP_STAT_CRC) == 0 || st.crc == 0);
        if ((st.valid & ZIP_STAT_CRC) == 0 && !crcOmitted)
            return Unexpected("entry " + std::to_string(i + 1) + " cannot be read");
        const ExpectedEntry &entry = expected[i];
        if (entry.name != st.name)
            return Unexpected("entry " + std::to_string(i + 1) + " is called " + st.name +
                              ", not " + entry.name);
        if (st.size != entry.size)
            return Unexpected("entry " + entry.name + " says " + std::to_string(st.size) +
                              " bytes, the file had " + std::to_string(entry.size));
        if (password && encryption != ZIP_ENCRYPTION_AES_256)
            return Unexpected("entry " + entry.name + " is not encrypted with AES-256");
        if (!password && encryption != ZIP_ENCRYPTION_NONE)
            return Unexpected("entry " + entry.name + " is encrypted");
        if (st.crc != entry.crc && !crcOmitted)
            return Unexpected("entry " + entry.name + " says CRC " + hex(st.crc) +
                              ", the file had " + hex(entry.crc));
        if (auto read = readEntry(archive.get(), i, st, entry, password); !read)
            return read;
    }
    return {};
}

Expected<FileCrc, std::string> crcOfFile(int fd)
{
    std::vector<char> buffer(kChunk);
    uint32_t sum = 0;
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), off_t(total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Unexpected(ErrnoText(errno));
        if (got == 0)
            break;
        sum = libdeflate_crc32(sum, buffer.data(), size_t(got));
        total += uint64_t(got);
    }
    return FileCrc{sum, total};
}

namespace {

// The entry of the file at path when that is a zip archive of exactly one entry.
Expected<SoleEntry, std::string> readSoleEntry(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return Unexpected("it does not open: " + ErrnoText(errno));
    // A damaged archive is rebuilt, not taken for up to date.
    if (auto layout = checkZipLayout(fd); !layout) {
        ::close(fd);
        return Unexpected("it does not open as a zip archive: " + layout.error());
    }
    int error = 0;
    ReadArchive archive(zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        ::close(fd);
        return Unexpected("it does not open as a zip archive: " + openError(error));
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count != 1)
        return Unexpected("it holds " + std::to_string(count) + " entries");
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), 0, ZIP_FL_ENC_RAW, &st) != 0 ||
        (st.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE))
        return Unexpected(std::string("its entry cannot be read"));
    // The name lives in the archive's memory, which goes with it.
    return SoleEntry{st.name, st.size, encryptionOf(st), (st.valid & ZIP_STAT_CRC) ? st.crc : 0u};
}

} // namespace

Expected<void, std::string> archiveHoldsOnly(const std::string &path, const std::string &name,
                                             uint64_t size)
{
    const Expected<SoleEntry, std::string> held = readSoleEntry(path);
    if (!held)
        return Unexpected(held.error());
    if (name != held->name)
        return Unexpected("it holds " + held->name);
    if (held->size != size)
        return Unexpected("its entry has " + std::to_string(held->size) + " bytes, the file " +
                          std::to_string(size));
    return {};
}

Expected<SoleEntry, std::string> soleEntryOf(const std::string &path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return Unexpected("it cannot be looked at: " + ErrnoText(errno));
    if (!S_ISREG(status.st_mode))
        return Unexpected(std::string("it is not a regular file"));
    return readSoleEntry(path);
}

Expected<void, Refusal> checkPassword(const std::string &path, const char *password)
{
    const auto refuse = [](int result, std::string why) {
        return Unexpected(Refusal{result, std::move(why)});
    };
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return refuse(ZIP_ERR_VERIFY, "it cannot be looked at: " + ErrnoText(errno));
    if (!S_ISREG(status.st_mode))
        return refuse(ZIP_ERR_VERIFY, "it is not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return refuse(ZIP_ERR_VERIFY, "it does not open: " + ErrnoText(errno));
    int error = 0;
    ReadArchive archive(zip_fdopen(fd, ZIP_RDONLY, &error));
    if (!archive) {
        ::close(fd);
        return refuse(ZIP_ERR_VERIFY, "it does not open as a zip archive: " + openError(error));
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0 ||
            encryptionOf(st) == ZIP_ENCRYPTION_NONE)
            continue;
        // No entry is encrypted with nothing; libzip takes "" for a wrong argument.
        if (!*password)
            return refuse(ZIP_ERR_PASSWORD, "the password does not open it");
        // Opening an encrypted entry reads its salt and checks the password against it.
        EntryPtr entry(zip_fopen_index_encrypted(archive.get(), zip_uint64_t(i), 0, password));
        if (entry)
            return {};
        if (zip_error_code_zip(zip_get_error(archive.get())) == ZIP_ER_WRONGPASSWD)
            return refuse(ZIP_ERR_PASSWORD, "the password does not open it");
        return refuse(ZIP_ERR_VERIFY,
                      std::string("its entry cannot be opened: ") +
                          libzipErrorText(zip_error_code_zip(zip_get_error(archive.get()))));
    }
    return refuse(ZIP_ERR_VERIFY, "it holds no encrypted entry");
}

Expected<void, std::string> verifyNewArchive(int archiveFd, const std::vector<NewEntry> &files,
                                             const char *password)
{
    if (archiveFd < 0)
        return Unexpected(std::string("the new archive cannot be read back"));
    std::vector<ExpectedEntry> expected;
    for (const auto &[path, name, built] : files) {
        ExpectedEntry entry;
        entry.name = name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return Unexpected(path + " cannot be read again to check it: " + ErrnoText(errno));
        const Expected<FileCrc, std::string> crc = crcOfFile(fd);
        ::close(fd);
        if (!crc)
            return Unexpected(path + " cannot be read again to check it: " + crc.error());
        if (crc->crc != built)
            return Unexpected(path + " was zipped with CRC " + hex(built) + ", it has " +
                              hex(crc->crc) + " now");
        entry.crc = crc->crc;
        entry.size = crc->size;
        expected.push_back(std::move(entry));
    }
    beforeVerify(archiveFd);
    return verifyArchive(archiveFd, expected, password);
}

__attribute__((weak)) void beforeVerify(int) {}

} // namespace zip32

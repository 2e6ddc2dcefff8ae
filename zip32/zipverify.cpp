// SPDX-License-Identifier: MIT
#include "zipverify.h"

#include "zip32.h"
#include "ziplayout.h"
#include "zipmessages.h"
#include "zipsource.h"

#include <libdeflate.h>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace zip32 {

namespace {

// Buffer size for both entry reads and file CRC passes: 1 MiB.
constexpr size_t kChunk = size_t(1) << 20;

struct Close
{
    // zip_discard closes without writing anything, and also closes the descriptor handed to
    // zip_fdopen.
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using ReadArchive = std::unique_ptr<zip_t, Close>;

struct CloseEntry
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using EntryPtr = std::unique_ptr<zip_file_t, CloseEntry>;

// Turns the int code from zip_fdopen into text; the system part is appended only when it is an
// errno value, since other error types carry other kinds of codes.
std::string openError(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = libzipErrorText(zip_error_code_zip(&error));
    if (zip_error_code_system(&error) != 0 && zip_error_system_type(&error) == ZIP_ET_SYS)
        text += ": " + systemText(zip_error_code_system(&error));
    zip_error_fini(&error);
    return text;
}

std::string hex(uint32_t value)
{
    char text[9];
    // Eight zero-padded hex digits and a NUL: 0x1a2b becomes "00001a2b".
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Reads one entry to its end: libzip checks the data against the CRC it stored, we check it
// against the one the file had.
std::string readEntry(zip_t *archive, zip_uint64_t index, const ExpectedEntry &expected,
                      const char *password)
{
    // The password goes to this entry's decryption alone; a default password would be one more
    // copy, held by the archive for its life.
    EntryPtr file(password ? zip_fopen_index_encrypted(archive, index, 0, password)
                           : zip_fopen_index(archive, index, 0));
    if (!file)
        return "entry " + expected.name +
               " cannot be read: " + libzipErrorText(zip_error_code_zip(zip_get_error(archive)));
    std::vector<char> buffer(kChunk);
    uint64_t total = 0;
    uint32_t crc = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
        if (got < 0)
            return "entry " + expected.name + " does not read back: " +
                   libzipErrorText(zip_error_code_zip(zip_file_get_error(file.get())));
        if (got == 0)
            break;
        // The CRC starts at 0 and runs across chunks as in crcOfFile, so identical bytes give
        // identical values.
        crc = libdeflate_crc32(crc, buffer.data(), size_t(got));
        total += uint64_t(got);
    }
    // Size is checked before CRC, so a short read is reported as a size mismatch.
    if (total != expected.size)
        return "entry " + expected.name + " reads back " + std::to_string(total) +
               " bytes, the file had " + std::to_string(expected.size);
    if (crc != expected.crc)
        return "entry " + expected.name + " reads back with CRC " + hex(crc) + ", the file had " +
               hex(expected.crc);
    return {};
}

int32_t encryptionOf(const zip_stat_t &st)
{
    // A missing encryption field or ZIP_EM_NONE counts as none, AES-256 as itself, and any other
    // method, such as AES-128 or traditional PKWARE, as other.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || st.encryption_method == ZIP_EM_NONE)
        return ZIP_ENCRYPTION_NONE;
    return st.encryption_method == ZIP_EM_AES_256 ? ZIP_ENCRYPTION_AES_256 : ZIP_ENCRYPTION_OTHER;
}

} // namespace

std::string verifyArchive(int fd, const std::vector<ExpectedEntry> &expected, const char *password)
{
    // libzip takes the descriptor it is given and closes it: it gets a copy.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return "cannot read it back: " + systemText(errno);
    // Rewinds so that reading starts at the archive's first byte.
    if (::lseek(copy, 0, SEEK_SET) < 0) {
        const int error = errno;
        ::close(copy);
        return "cannot read it back: " + systemText(error);
    }
    // What unzip or Python's zipfile would refuse must not pass here.
    const std::string layout = checkZipLayout(copy);
    if (!layout.empty()) {
        ::close(copy);
        // The copy is closed here because libzip has not been given it yet.
        return "it does not open as a zip archive: " + layout;
    }
    int error = 0;
    // ZIP_CHECKCONS asks libzip for its own consistency checks on top of the layout check; on
    // success the archive owns copy.
    ReadArchive archive(zip_fdopen(copy, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        ::close(copy);
        return "it does not open as a zip archive: " + openError(error);
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // Entries are matched to expected by index, so the archive's order must be the order of the
    // files; a count of -1 is reported as such.
    if (count < 0 || uint64_t(count) != expected.size())
        return "it holds " + std::to_string(count) + " entries, " +
               std::to_string(expected.size()) + " expected";
    for (size_t i = 0; i < expected.size(); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // ZIP_FL_ENC_RAW gives the name bytes as stored, compared byte for byte with entry.name.
        if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_RAW, &st) != 0 ||
            (st.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE))
            return "entry " + std::to_string(i + 1) + " cannot be read";
        // AE-2 leaves the CRC out of the headers of small entries, so that it gives nothing of
        // their content away; the HMAC guards their data, and the read below their CRC.
        const int32_t encryption = encryptionOf(st);
        // For example, an AES-256 entry whose stat has no CRC, or shows 0, skips both header CRC
        // checks below; readEntry still compares the CRC of its decrypted data.
        const bool crcOmitted =
            encryption == ZIP_ENCRYPTION_AES_256 && ((st.valid & ZIP_STAT_CRC) == 0 || st.crc == 0);
        if ((st.valid & ZIP_STAT_CRC) == 0 && !crcOmitted)
            return "entry " + std::to_string(i + 1) + " cannot be read";
        const ExpectedEntry &entry = expected[i];
        if (entry.name != st.name)
            return "entry " + std::to_string(i + 1) + " is called " + st.name + ", not " +
                   entry.name;
        if (st.size != entry.size)
            return "entry " + entry.name + " says " + std::to_string(st.size) +
                   " bytes, the file had " + std::to_string(entry.size);
        // With a password every entry must be AES-256, without one none may be encrypted; a mixed
        // archive fails either way.
        if (password && encryption != ZIP_ENCRYPTION_AES_256)
            return "entry " + entry.name + " is not encrypted with AES-256";
        if (!password && encryption != ZIP_ENCRYPTION_NONE)
            return "entry " + entry.name + " is encrypted";
        if (st.crc != entry.crc && !crcOmitted)
            return "entry " + entry.name + " says CRC " + hex(st.crc) + ", the file had " +
                   hex(entry.crc);
        // The full read comes last, after the cheap header checks have passed.
        std::string wrong = readEntry(archive.get(), i, entry, password);
        if (!wrong.empty())
            return wrong;
    }
    // Empty: every entry matched in name, size, encryption and CRC.
    return {};
}

std::string crcOfFile(int fd, uint32_t *crc, uint64_t *size)
{
    std::vector<char> buffer(kChunk);
    uint32_t sum = 0;
    uint64_t total = 0;
    for (;;) {
        // pread from offset total, so the descriptor's own offset never moves; an interrupted read
        // is retried.
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), off_t(total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return systemText(errno);
        if (got == 0)
            break;
        sum = libdeflate_crc32(sum, buffer.data(), size_t(got));
        total += uint64_t(got);
    }
    *crc = sum;
    *size = total;
    return {};
}

namespace {

// "" with the entry's name and size set when the file at path is a zip archive of exactly one
// entry.
std::string readSoleEntry(const std::string &path, std::string *name, uint64_t *size,
                          int32_t *encryption)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return "it does not open: " + systemText(errno);
    // A damaged archive is rebuilt, not taken for up to date.
    const std::string layout = checkZipLayout(fd);
    if (!layout.empty()) {
        ::close(fd);
        return "it does not open as a zip archive: " + layout;
    }
    int error = 0;
    ReadArchive archive(zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        ::close(fd);
        return "it does not open as a zip archive: " + openError(error);
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // Also catches the error count of -1.
    if (count != 1)
        return "it holds " + std::to_string(count) + " entries";
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), 0, ZIP_FL_ENC_RAW, &st) != 0 ||
        (st.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE))
        return "its entry cannot be read";
    // The name lives in the archive's memory, which goes with it.
    *name = st.name;
    *size = st.size;
    *encryption = encryptionOf(st);
    return {};
}

} // namespace

// Compares the sole entry's name exactly and its size; encryption is read but not compared.
std::string archiveHoldsOnly(const std::string &path, const std::string &name, uint64_t size)
{
    std::string held;
    uint64_t heldSize = 0;
    int32_t encryption = ZIP_ENCRYPTION_NONE;
    if (std::string why = readSoleEntry(path, &held, &heldSize, &encryption); !why.empty())
        return why;
    if (name != held)
        return "it holds " + held;
    if (heldSize != size)
        return "its entry has " + std::to_string(heldSize) + " bytes, the file " +
               std::to_string(size);
    return {};
}

std::string soleEntryOf(const std::string &path, std::string *name, uint64_t *size,
                        int32_t *encryption)
{
    struct stat status;
    // lstat, so a symbolic link is refused as not a regular file rather than followed.
    if (::lstat(path.c_str(), &status) != 0)
        return "it cannot be looked at: " + systemText(errno);
    if (!S_ISREG(status.st_mode))
        return "it is not a regular file";
    uint64_t held = 0;
    int32_t heldEncryption = ZIP_ENCRYPTION_NONE;
    const std::string why = readSoleEntry(path, name, &held, &heldEncryption);
    // size and encryption may be null; when given they are written even on failure, as 0 and none
    // unless readSoleEntry got that far.
    if (size)
        *size = held;
    if (encryption)
        *encryption = heldEncryption;
    return why;
}

// Opens without the layout check or ZIP_CHECKCONS; the first encrypted entry whose stat succeeds
// decides between ZIP_OK, ZIP_ERR_PASSWORD and ZIP_ERR_VERIFY.
int checkPassword(const std::string &path, const char *password, std::string *why)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        *why = "it cannot be looked at: " + systemText(errno);
        return ZIP_ERR_VERIFY;
    }
    if (!S_ISREG(status.st_mode)) {
        *why = "it is not a regular file";
        return ZIP_ERR_VERIFY;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *why = "it does not open: " + systemText(errno);
        return ZIP_ERR_VERIFY;
    }
    int error = 0;
    ReadArchive archive(zip_fdopen(fd, ZIP_RDONLY, &error));
    if (!archive) {
        ::close(fd);
        *why = "it does not open as a zip archive: " + openError(error);
        return ZIP_ERR_VERIFY;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // Entries whose stat fails, or that are not encrypted, are passed over.
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0 ||
            encryptionOf(st) == ZIP_ENCRYPTION_NONE)
            continue;
        // No entry is encrypted with nothing; libzip takes "" for a wrong argument.
        if (!*password) {
            *why = "the password does not open it";
            return ZIP_ERR_PASSWORD;
        }
        // Opening an encrypted entry reads its salt and checks the password against it.
        EntryPtr entry(zip_fopen_index_encrypted(archive.get(), zip_uint64_t(i), 0, password));
        if (entry)
            return ZIP_OK;
        if (zip_error_code_zip(zip_get_error(archive.get())) == ZIP_ER_WRONGPASSWD) {
            *why = "the password does not open it";
            return ZIP_ERR_PASSWORD;
        }
        *why = std::string("its entry cannot be opened: ") +
               libzipErrorText(zip_error_code_zip(zip_get_error(archive.get())));
        return ZIP_ERR_VERIFY;
    }
    *why = "it holds no encrypted entry";
    return ZIP_ERR_VERIFY;
}

// Each pair is a path on disk and its name in the archive. Every source file is read again, in
// this order, to build the expected CRC and size; the first file that cannot be read fails the
// check.
int verifyNewArchive(int archiveFd, const std::vector<std::pair<std::string, std::string>> &files,
                     std::string *detail, const char *password)
{
    if (archiveFd < 0) {
        *detail = "the new archive cannot be read back";
        return ZIP_ERR_VERIFY;
    }
    std::vector<ExpectedEntry> expected;
    for (const auto &[path, name] : files) {
        ExpectedEntry entry;
        entry.name = name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            *detail = path + " cannot be read again to check it: " + systemText(errno);
            return ZIP_ERR_VERIFY;
        }
        const std::string error = crcOfFile(fd, &entry.crc, &entry.size);
        ::close(fd);
        if (!error.empty()) {
            *detail = path + " cannot be read again to check it: " + error;
            return ZIP_ERR_VERIFY;
        }
        expected.push_back(std::move(entry));
    }
    // A hook that sees the archive descriptor just before it is read back; by default it does
    // nothing.
    beforeVerify(archiveFd);
    *detail = verifyArchive(archiveFd, expected, password);
    return detail->empty() ? ZIP_OK : ZIP_ERR_VERIFY;
}

// Weak, so a strong definition elsewhere in the program replaces this empty one.
__attribute__((weak)) void beforeVerify(int)
{
}

} // namespace zip32

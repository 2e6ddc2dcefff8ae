// SPDX-License-Identifier: MIT
#include "zip32/layout.h"

#include "platform/base/errnotext.h"
#include "zip32/names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace zip32 {

namespace {

// Record signatures of the zip format, compared with what le32 reads at the start of each record;
// the sizes below are the fixed parts of those records, before any name, extra field or comment.
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocator64Signature = 0x07064b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kAesExtraId = 0x9901;
constexpr uint16_t kAesVendorVersion2 = 2;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kLocatorSize = 20;
constexpr uint64_t kEnd64Size = 56;
constexpr uint64_t kLocalSize = 30;
constexpr uint64_t kCentralSize = 46;
// The end record keeps its comment length in 16 bits, so its comment runs at most this far, which
// bounds how much of the file's tail findDirectory searches.
constexpr uint64_t kMaxComment = 0xffff;

// Little-endian reads from bytes the caller has already bounds-checked through Reader::read; le64
// joins two le32 halves, low half first.
uint16_t le16(const unsigned char *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t le64(const unsigned char *p)
{
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

// Thrown inside the check only; checkZipLayout turns it into its answer.
struct Wrong
{
    std::string why;
};

// Reads the archive through its descriptor with pread, so the descriptor's offset is never moved;
// the size is taken once, at construction, and every read is checked against it.
class Reader
{
public:
    explicit Reader(int fd) : m_fd(fd)
    {
        struct stat status;
        if (::fstat(fd, &status) != 0)
            throw Wrong{"cannot read it back: " + ErrnoText(errno)};
        m_size = uint64_t(status.st_size);
    }
    uint64_t size() const { return m_size; }
    // Rejects a range past the size fstat gave before allocating, so a length taken from the file
    // cannot ask for more memory than the file holds; then loops over short reads and EINTR, and a
    // zero-byte read means the file shrank since the fstat.
    std::vector<unsigned char> read(uint64_t offset, uint64_t length, const char *what) const
    {
        if (offset > m_size || length > m_size - offset)
            throw Wrong{std::string(what) + " lies beyond the end of the file"};
        std::vector<unsigned char> bytes(length);
        uint64_t done = 0;
        while (done < length) {
            const ssize_t got =
                ::pread(m_fd, bytes.data() + done, size_t(length - done), off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw Wrong{"cannot read it back: " + ErrnoText(errno)};
            if (got == 0)
                throw Wrong{std::string(what) + " lies beyond the end of the file"};
            done += uint64_t(got);
        }
        return bytes;
    }

private:
    int m_fd;
    uint64_t m_size = 0;
};

// One entry as its central record gives it; offset is where its local header starts, and zip64 is
// set once any value came from its zip64 extra field.
struct Entry
{
    std::string name;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;
    bool zip64 = false;
};

// end is where the central directory must stop: the zip64 end record when there is one, else the
// plain end record, whose own offset endRecord always keeps.
struct Directory
{
    uint64_t entries = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t end = 0; // where the records after the central directory begin
    uint64_t endRecord = 0;
};

// Lenient: an end record that marks a value as kept in a zip64 end record it lacks holds that
// value itself (libzip 1.7.3 writes one only for larger values).
Directory findDirectory(const Reader &file, bool lenient = false)
{
    if (file.size() < kEndSize)
        throw Wrong{"it is too short to be a zip archive"};
    // Searches from the last place an end record could start backwards. For a 1000-byte file
    // without a comment, tailSize is 1000 and the first candidate is 978, since 978 + 22 = 1000.
    const uint64_t tailSize = std::min(file.size(), kEndSize + kMaxComment);
    const uint64_t tailStart = file.size() - tailSize;
    const std::vector<unsigned char> tail = file.read(tailStart, tailSize, "its end");
    // The end record is the one whose comment runs exactly to the end of the file.
    uint64_t at = tailSize - kEndSize + 1;
    bool found = false;
    while (at-- > 0) {
        // A signature alone is not enough, as comment bytes can hold one; the comment length at
        // offset 20 must carry the record exactly to the last byte.
        if (le32(&tail[at]) == kEndSignature && at + kEndSize + le16(&tail[at + 20]) == tailSize) {
            found = true;
            break;
        }
    }
    if (!found)
        throw Wrong{"its end-of-central-directory record is missing"};
    const unsigned char *end = &tail[at];
    const uint64_t endOffset = tailStart + at;
    Directory directory;
    directory.entries = le16(end + 10);
    directory.size = le32(end + 12);
    directory.offset = le32(end + 16);
    directory.end = endOffset;
    directory.endRecord = endOffset;
    // Offsets 4 and 6 are disk numbers, 8 and 10 the entry counts of this disk and of all; any
    // difference means the archive spans disks, which nothing here reads.
    if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10))
        throw Wrong{"it spans several disks"};
    // A value saturated at 0xFFFF or 0xFFFFFFFF is only a marker that the real one sits in the
    // zip64 end record.
    const bool needs64 = directory.entries == 0xffff || directory.size == 0xffffffff ||
                         directory.offset == 0xffffffff;
    // The zip64 locator, when present, sits right before the end record.
    const bool hasLocator =
        endOffset >= kLocatorSize &&
        le32(file.read(endOffset - kLocatorSize, 4, "its zip64 locator").data()) ==
            kLocator64Signature;
    // With a locator present, the zip64 values are read even when lenient, since they then
    // override the saturated ones.
    if ((!needs64 || lenient) && !hasLocator)
        return directory;
    if (!hasLocator)
        throw Wrong{"its zip64 end record is missing"};
    const std::vector<unsigned char> locator =
        file.read(endOffset - kLocatorSize, kLocatorSize, "its zip64 locator");
    const uint64_t end64Offset = le64(&locator[8]);
    const std::vector<unsigned char> end64 = file.read(end64Offset, kEnd64Size, "its zip64 end");
    if (le32(end64.data()) != kEnd64Signature)
        throw Wrong{"its zip64 end record has a bad signature"};
    // The size field at 4 excludes the 12 bytes of signature and size itself, so the record must
    // end exactly where the 20-byte locator begins.
    if (end64Offset + 12 + le64(&end64[4]) != endOffset - kLocatorSize)
        throw Wrong{"its zip64 end record does not end where its locator begins"};
    if (le32(&end64[16]) != 0 || le32(&end64[20]) != 0 || le64(&end64[24]) != le64(&end64[32]))
        throw Wrong{"it spans several disks"};
    directory.entries = le64(&end64[32]);
    directory.size = le64(&end64[40]);
    directory.offset = le64(&end64[48]);
    // From here on the central directory must end where the zip64 end record starts, not the plain
    // one.
    directory.end = end64Offset;
    return directory;
}

// Walks the extra fields as id and size pairs; only headers fully inside length are looked at.
bool hasZip64Extra(const unsigned char *extra, uint64_t length)
{
    for (uint64_t at = 0; at + 4 <= length; at += 4 + uint64_t(le16(extra + at + 2))) {
        if (le16(extra + at) == kZip64ExtraId)
            return true;
    }
    return false;
}

// Sizes and offset that did not fit in 32 bits are in the zip64 extra field, in this order.
void readZip64Extra(const unsigned char *extra, uint64_t length, Entry &entry, bool local,
                    uint32_t compressed32, uint32_t uncompressed32, uint32_t offset32)
{
    // Only values whose 32-bit field is saturated live in the zip64 field; a local header never
    // carries an offset, so it asks for sizes only.
    const bool wantUncompressed = uncompressed32 == 0xffffffff;
    const bool wantCompressed = compressed32 == 0xffffffff;
    const bool wantOffset = !local && offset32 == 0xffffffff;
    if (!wantUncompressed && !wantCompressed && !wantOffset)
        return;
    uint64_t at = 0;
    while (at + 4 <= length) {
        const uint16_t id = le16(extra + at);
        const uint16_t size = le16(extra + at + 2);
        if (at + 4 + size > length)
            break;
        if (id == kZip64ExtraId) {
            const unsigned char *field = extra + at + 4;
            // Eight bytes for each value wanted: with both sizes saturated in a central record,
            // the field must hold at least 16 bytes.
            uint64_t need = 8 * (uint64_t(wantUncompressed) + wantCompressed + wantOffset);
            if (size < need)
                throw Wrong{"entry " + entry.name + " has a short zip64 field"};
            entry.zip64 = true;
            if (wantUncompressed) {
                entry.uncompressed = le64(field);
                field += 8;
            }
            if (wantCompressed) {
                entry.compressed = le64(field);
                field += 8;
            }
            if (wantOffset)
                entry.offset = le64(field);
            return;
        }
        at += 4 + uint64_t(size);
    }
    // Reached when no zip64 field is found, or one whose size runs past the extra block ends the
    // walk first.
    throw Wrong{"entry " + entry.name + " lacks its zip64 field"};
}

// Each entry with where its central record begins in the file.
std::vector<std::pair<Entry, uint64_t>> readDirectoryRecords(const Reader &file,
                                                             const Directory &directory);

std::vector<Entry> readDirectory(const Reader &file, const Directory &directory)
{
    std::vector<Entry> entries;
    for (auto &[entry, record] : readDirectoryRecords(file, directory))
        entries.push_back(std::move(entry));
    return entries;
}

std::vector<std::pair<Entry, uint64_t>> readDirectoryRecords(const Reader &file,
                                                             const Directory &directory)
{
    if (directory.offset > directory.end || directory.size != directory.end - directory.offset)
        throw Wrong{"its central directory does not end where its end record begins"};
    // Every entry takes at least its fixed part: a count beyond that is a lie, not a reason to
    // reserve memory.
    if (directory.entries > directory.size / kCentralSize)
        throw Wrong{"its end record counts more entries than its central directory holds"};
    const std::vector<unsigned char> bytes =
        file.read(directory.offset, directory.size, "its central directory");
    std::vector<std::pair<Entry, uint64_t>> entries;
    uint64_t at = 0;
    while (at < bytes.size()) {
        // Checks there is room for the fixed part before reading any of it; records are numbered
        // from 1 in messages.
        if (bytes.size() - at < kCentralSize || le32(&bytes[at]) != kCentralSignature)
            throw Wrong{"central directory record " + std::to_string(entries.size() + 1) +
                        " has a bad signature"};
        const unsigned char *record = &bytes[at];
        // Fixed-part offsets of a central record: 8 flags, 16 CRC, 20 compressed and 24
        // uncompressed size, 28, 30 and 32 the name, extra and comment lengths, 42 the local
        // header's offset.
        const uint64_t nameLength = le16(record + 28);
        const uint64_t extraLength = le16(record + 30);
        const uint64_t commentLength = le16(record + 32);
        if (kCentralSize + nameLength + extraLength + commentLength > bytes.size() - at)
            throw Wrong{"central directory record " + std::to_string(entries.size() + 1) +
                        " runs past the directory's end"};
        Entry entry;
        entry.name.assign(reinterpret_cast<const char *>(record + kCentralSize), nameLength);
        entry.flags = le16(record + 8);
        entry.crc = le32(record + 16);
        entry.compressed = le32(record + 20);
        entry.uncompressed = le32(record + 24);
        entry.offset = le32(record + 42);
        readZip64Extra(record + kCentralSize + nameLength, extraLength, entry, false,
                       le32(record + 20), le32(record + 24), le32(record + 42));
        // The record's position in the file, which hideCrcOfEncrypted and clearFlagOfRawNames
        // write back to.
        entries.emplace_back(std::move(entry), directory.offset + at);
        at += kCentralSize + nameLength + extraLength + commentLength;
    }
    // Records are counted as parsed, so a count that disagrees with the end record fails even when
    // the bytes parse.
    if (entries.size() != directory.entries)
        throw Wrong{"its central directory holds " + std::to_string(entries.size()) +
                    " entries, its end record says " + std::to_string(directory.entries)};
    return entries;
}

// Where the entry's data (and its descriptor, if any) ends.
uint64_t checkLocal(const Reader &file, const Entry &entry)
{
    const std::vector<unsigned char> header =
        file.read(entry.offset, kLocalSize, ("the local header of " + entry.name).c_str());
    if (le32(header.data()) != kLocalSignature)
        throw Wrong{"the local header of " + entry.name + " has a bad signature"};
    // Local header offsets: 6 flags, 14 CRC, 18 and 22 the sizes, 26 and 28 the name and extra
    // lengths.
    const uint64_t nameLength = le16(&header[26]);
    const uint64_t extraLength = le16(&header[28]);
    const std::vector<unsigned char> rest =
        file.read(entry.offset + kLocalSize, nameLength + extraLength,
                  ("the local header of " + entry.name).c_str());
    if (std::string(reinterpret_cast<const char *>(rest.data()), nameLength) != entry.name)
        throw Wrong{"the local header of " + entry.name + " names another entry"};
    // The flags say how to read the data (encryption, descriptor, name encoding): a reader that
    // takes them from one record must not be told otherwise by the other.
    if (le16(&header[6]) != entry.flags)
        throw Wrong{"the local header of " + entry.name + " disagrees with the directory"};
    const bool descriptor = (entry.flags & kFlagDescriptor) != 0;
    // With a data descriptor the local header's CRC and sizes are not compared; only the
    // descriptor's CRC is checked below.
    if (!descriptor) {
        Entry local;
        local.name = entry.name;
        local.compressed = le32(&header[18]);
        local.uncompressed = le32(&header[22]);
        readZip64Extra(rest.data() + nameLength, extraLength, local, true, le32(&header[18]),
                       le32(&header[22]), 0);
        if (le32(&header[14]) != entry.crc || local.compressed != entry.compressed ||
            local.uncompressed != entry.uncompressed)
            throw Wrong{"the local header of " + entry.name + " disagrees with the directory"};
    }
    const uint64_t dataStart = entry.offset + kLocalSize + nameLength + extraLength;
    // The min keeps the subtraction from wrapping when the data would start past the file's end.
    if (entry.compressed > file.size() - std::min(file.size(), dataStart))
        throw Wrong{"the data of " + entry.name + " lies beyond the end of the file"};
    uint64_t end = dataStart + entry.compressed;
    if (descriptor) {
        // A writer that did not know the size ahead gives the descriptor 64-bit sizes when the
        // local header carries a zip64 field.
        const bool wide = entry.zip64 || hasZip64Extra(rest.data() + nameLength, extraLength);
        const uint64_t sizes = wide ? 16 : 8;
        const std::vector<unsigned char> head =
            file.read(end, 4, ("the data descriptor of " + entry.name).c_str());
        // The descriptor's signature is optional, so it is skipped only when present.
        if (le32(head.data()) == kDescriptorSignature)
            end += 4;
        const std::vector<unsigned char> fields =
            file.read(end, 4 + sizes, ("the data descriptor of " + entry.name).c_str());
        // Only the CRC is compared; the sizes after it, 4 or 8 bytes each, are stepped over to
        // find where the entry ends.
        if (le32(fields.data()) != entry.crc)
            throw Wrong{"the data descriptor of " + entry.name + " disagrees with the directory"};
        end += 4 + sizes;
    }
    return end;
}

// Writes in place at a fixed offset; any short write is taken as failure.
void write16(int fd, uint64_t offset, uint16_t value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xff),
                                    static_cast<unsigned char>(value >> 8)};
    if (::pwrite(fd, bytes, sizeof bytes, off_t(offset)) != ssize_t(sizeof bytes))
        throw Wrong{"cannot write it: " + ErrnoText(errno)};
}

void write32(int fd, uint64_t offset, uint32_t value)
{
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value & 0xff), static_cast<unsigned char>((value >> 8) & 0xff),
        static_cast<unsigned char>((value >> 16) & 0xff), static_cast<unsigned char>(value >> 24)};
    if (::pwrite(fd, bytes, sizeof bytes, off_t(offset)) != ssize_t(sizeof bytes))
        throw Wrong{"cannot write it: " + ErrnoText(errno)};
}

// Where the vendor version of the AES field lies within extra, if it has one.
std::optional<uint64_t> aesVersionIn(const std::vector<unsigned char> &extra)
{
    uint64_t at = 0;
    while (extra.size() - at >= 4) {
        const uint16_t id = le16(&extra[at]);
        const uint64_t size = le16(&extra[at + 2]);
        if (size > extra.size() - at - 4)
            break;
        if (id == kAesExtraId && size >= 7)
            return at + 4;
        at += 4 + size;
    }
    return std::nullopt;
}

// Little-endian appends, the counterparts of le16, le32 and le64, used to build new records.
void put16(std::vector<unsigned char> &out, uint64_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xff));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xff));
}

void put32(std::vector<unsigned char> &out, uint64_t value)
{
    put16(out, value & 0xffff);
    put16(out, (value >> 16) & 0xffff);
}

void put64(std::vector<unsigned char> &out, uint64_t value)
{
    put32(out, value & 0xffffffff);
    put32(out, value >> 32);
}

// Loops over short writes and EINTR; a write of zero bytes is reported as ENOSPC, as it gives no
// errno.
void writeAll(int fd, uint64_t offset, const std::vector<unsigned char> &bytes)
{
    uint64_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw Wrong{"cannot write it: " + ErrnoText(put < 0 ? errno : ENOSPC)};
        done += uint64_t(put);
    }
}

// The central record at record, again, with a zip64 field that holds every value its fixed part
// marks as kept there; nothing when its own holds them already.
std::optional<std::vector<unsigned char>> completedRecord(const unsigned char *record,
                                                          uint64_t length)
{
    const uint64_t nameLength = le16(record + 28);
    const uint64_t extraLength = le16(record + 30);
    const unsigned char *extra = record + kCentralSize + nameLength;
    // Uncompressed size, compressed size, offset: each one marked is 0xFFFFFFFF itself where
    // the field lacks it.
    uint64_t marked = 0;
    for (const uint64_t at : {24, 20, 42})
        marked += le32(record + at) == 0xffffffff ? 1 : 0;
    std::vector<unsigned char> others;
    // Other extra fields are kept byte for byte; only the size of the zip64 field is noted.
    std::optional<uint64_t> held;
    for (uint64_t at = 0; at + 4 <= extraLength;) {
        const uint64_t size = le16(extra + at + 2);
        if (at + 4 + size > extraLength)
            throw Wrong{"a central record's extra fields run past their length"};
        if (le16(extra + at) == kZip64ExtraId)
            held = size;
        else
            others.insert(others.end(), extra + at, extra + at + 4 + size);
        at += 4 + size;
    }
    // A record that marks nothing, or whose zip64 field is large enough for every marked value, is
    // left as written.
    if (marked == 0 || (held && *held >= 8 * marked))
        return std::nullopt;
    if (held && *held != 0)
        throw Wrong{"a central record has a short zip64 field that is not empty"};
    // The new record is the fixed part and name, its extra length updated, the new zip64 field
    // first, then the other fields, then the comment that follows the old extra block. With both
    // sizes marked and no zip64 field, the new field takes 4 + 16 bytes, each value 0xFFFFFFFF,
    // which is what the fixed part itself holds.
    std::vector<unsigned char> mended(record, record + kCentralSize + nameLength);
    std::vector<unsigned char> field;
    put16(field, kZip64ExtraId);
    put16(field, 8 * marked);
    for (uint64_t i = 0; i < marked; ++i)
        put64(field, 0xffffffff);
    const uint64_t newExtra = field.size() + others.size();
    if (newExtra > 0xffff)
        throw Wrong{"a central record's extra fields would not fit"};
    mended[30] = static_cast<unsigned char>(newExtra & 0xff);
    mended[31] = static_cast<unsigned char>(newExtra >> 8);
    mended.insert(mended.end(), field.begin(), field.end());
    mended.insert(mended.end(), others.begin(), others.end());
    mended.insert(mended.end(), extra + extraLength, record + length);
    return mended;
}

} // namespace

// Lets an archive whose saturated values stand for themselves be read by a reader that expects
// them in zip64 fields: mends each such central record, adds a zip64 end record when the directory
// needs one, and rewrites everything from the central directory to the end of the file.
Expected<void, std::string> completeZip64Fields(int fd)
{
    try {
        const Reader file(fd);
        // Lenient, since the archive being mended may lack the zip64 end record its end record's
        // markers call for.
        const Directory directory = findDirectory(file, true);
        if (directory.offset > directory.end || directory.size != directory.end - directory.offset)
            throw Wrong{"its central directory does not end where its end record begins"};
        // findDirectory sets end to the zip64 end record only when it found one; otherwise the
        // plain end record stands there and this is false.
        const bool hadEnd64 =
            le32(file.read(directory.end, 4, "its end").data()) == kEnd64Signature;
        const std::vector<unsigned char> bytes =
            file.read(directory.offset, directory.size, "its central directory");
        std::vector<unsigned char> central;
        bool mended = false;
        for (uint64_t at = 0; at < bytes.size();) {
            if (bytes.size() - at < kCentralSize || le32(&bytes[at]) != kCentralSignature)
                throw Wrong{"its central directory has a record with a bad signature"};
            const uint64_t length = kCentralSize + le16(&bytes[at + 28]) + le16(&bytes[at + 30]) +
                                    le16(&bytes[at + 32]);
            if (length > bytes.size() - at)
                throw Wrong{"a central record runs past the directory's end"};
            if (auto record = completedRecord(&bytes[at], length)) {
                central.insert(central.end(), record->begin(), record->end());
                mended = true;
            } else {
                central.insert(central.end(), bytes.begin() + long(at),
                               bytes.begin() + long(at + length));
            }
            at += length;
        }
        const uint64_t size = central.size();
        // Decided on the rebuilt directory's size, which mending may have grown.
        const bool needsEnd64 =
            directory.offset >= 0xffffffff || size >= 0xffffffff || directory.entries >= 0xffff;
        // Nothing mended, and the existing end records still fit: the file is left untouched.
        if (!mended && (hadEnd64 || !needsEnd64))
            return {};
        // The end record's comment stays with it, at the end of the file.
        const std::vector<unsigned char> end = file.read(directory.endRecord, kEndSize, "its end");
        const std::vector<unsigned char> comment =
            file.read(directory.endRecord + kEndSize, le16(&end[20]), "its comment");
        std::vector<unsigned char> tail = central;
        // A zip64 end record is written again when there was one, so one is never dropped: 44
        // bytes after its first 12, disk numbers 0, both counts, size and offset in full. The
        // locator after it points back to end64At and counts one disk.
        if (hadEnd64 || needsEnd64) {
            const uint64_t end64At = directory.offset + size;
            put32(tail, kEnd64Signature);
            put64(tail, kEnd64Size - 12);
            put16(tail, 45);
            put16(tail, 45);
            put32(tail, 0);
            put32(tail, 0);
            put64(tail, directory.entries);
            put64(tail, directory.entries);
            put64(tail, size);
            put64(tail, directory.offset);
            put32(tail, kLocator64Signature);
            put32(tail, 0);
            put64(tail, end64At);
            put32(tail, 1);
        }
        put32(tail, kEndSignature);
        put32(tail, 0);
        // Clamped to the saturation values that tell a reader to look in the zip64 end record;
        // 70,000 entries are written here as 0xFFFF and in full above.
        put16(tail, std::min<uint64_t>(directory.entries, 0xffff));
        put16(tail, std::min<uint64_t>(directory.entries, 0xffff));
        put32(tail, std::min<uint64_t>(size, 0xffffffff));
        put32(tail, std::min<uint64_t>(directory.offset, 0xffffffff));
        put16(tail, comment.size());
        tail.insert(tail.end(), comment.begin(), comment.end());
        writeAll(fd, directory.offset, tail);
        // Cuts off whatever the old tail left past the new end record, so its comment again ends
        // exactly at the end of the file, where findDirectory looks.
        if (::ftruncate(fd, off_t(directory.offset + tail.size())) != 0)
            throw Wrong{"cannot write it: " + ErrnoText(errno)};
        return {};
    } catch (const Wrong &wrong) {
        return Unexpected(wrong.why);
    }
}

// For each AES-encrypted entry, marks its AES fields as vendor version 2 and zeroes every copy of
// its CRC, so the headers no longer give it away.
Expected<void, std::string> hideCrcOfEncrypted(int fd)
{
    try {
        const Reader file(fd);
        // All central records are read before any write, and the writes change no length, so the
        // positions found stay valid as the loop writes.
        for (const auto &[entry, record] : readDirectoryRecords(file, findDirectory(file))) {
            if (!(entry.flags & kFlagEncrypted))
                continue;
            const std::string what = "the headers of " + entry.name;
            const std::vector<unsigned char> central =
                file.read(record, kCentralSize, what.c_str());
            const uint64_t centralName = le16(&central[28]);
            const uint64_t centralExtra = record + kCentralSize + centralName;
            const std::optional<uint64_t> centralAes =
                aesVersionIn(file.read(centralExtra, le16(&central[30]), what.c_str()));
            const std::vector<unsigned char> local =
                file.read(entry.offset, kLocalSize, what.c_str());
            // The local header must carry the same flags as the central record before anything is
            // written into it.
            if (le32(local.data()) != kLocalSignature || le16(&local[6]) != entry.flags)
                throw Wrong{"the local header of " + entry.name + " disagrees with the directory"};
            const uint64_t localExtra = entry.offset + kLocalSize + le16(&local[26]);
            const uint64_t localExtraLength = le16(&local[28]);
            const std::optional<uint64_t> localAes =
                aesVersionIn(file.read(localExtra, localExtraLength, what.c_str()));
            // Encrypted otherwise than with AES: its CRC is part of how it is read.
            if (!centralAes || !localAes)
                continue;
            // The version and the CRC change together in the central record (CRC at 16) and the
            // local header (CRC at 14), so both headers keep saying the same thing.
            write16(fd, centralExtra + *centralAes, kAesVendorVersion2);
            write16(fd, localExtra + *localAes, kAesVendorVersion2);
            write32(fd, record + 16, 0);
            write32(fd, entry.offset + 14, 0);
            if (entry.flags & kFlagDescriptor) {
                // The descriptor follows the entry's data; its first field after the optional
                // signature is the CRC.
                uint64_t at = localExtra + localExtraLength + entry.compressed;
                if (le32(file.read(at, 4, what.c_str()).data()) == kDescriptorSignature)
                    at += 4;
                write32(fd, at, 0);
            }
        }
        return {};
    } catch (const Wrong &wrong) {
        return Unexpected(wrong.why);
    }
}

// For each entry flagged as having a UTF-8 name whose name takesUtf8Flag refuses, clears that flag
// in the central record and the local header alike, since checkLocal fails an entry whose two sets
// of flags differ.
Expected<void, std::string> clearFlagOfRawNames(int fd)
{
    try {
        const Reader file(fd);
        for (const auto &[entry, record] : readDirectoryRecords(file, findDirectory(file))) {
            if (!(entry.flags & kFlagUtf8) || takesUtf8Flag(entry.name))
                continue;
            const std::vector<unsigned char> local =
                file.read(entry.offset, kLocalSize, ("the local header of " + entry.name).c_str());
            if (le32(local.data()) != kLocalSignature || le16(&local[6]) != entry.flags)
                throw Wrong{"the local header of " + entry.name + " disagrees with the directory"};
            const uint16_t flags = uint16_t(entry.flags & ~kFlagUtf8);
            write16(fd, record + 8, flags);
            write16(fd, entry.offset + 6, flags);
        }
        return {};
    } catch (const Wrong &wrong) {
        return Unexpected(wrong.why);
    }
}

// Checks the archive is laid out with no gap and no overlap: the entries, in file order, follow
// one another from offset 0, and the central directory starts right after the last.
Expected<void, std::string> checkZipLayout(int fd)
{
    try {
        const Reader file(fd);
        const Directory directory = findDirectory(file);
        std::vector<Entry> entries = readDirectory(file, directory);
        // Sorted by offset, since the directory may list entries in another order than their data.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry &a, const Entry &b) { return a.offset < b.offset; });
        uint64_t next = 0;
        for (const Entry &entry : entries) {
            // Each entry must start where the one before ended. An entry at 0 with a 5-byte name,
            // no extra field and 100 bytes of data ends at 30 + 5 + 100 = 135, where the next must
            // start; a second entry at the same offset lands before that end and is reported as an
            // overlap.
            if (entry.offset != next)
                throw Wrong{"entry " + entry.name +
                            (entry.offset < next ? " overlaps the one before it"
                                                 : " does not follow the one before it")};
            next = checkLocal(file, entry);
        }
        // With no entries, next stays 0, so the central directory must start at offset 0.
        if (next != directory.offset)
            throw Wrong{"its central directory does not follow the last entry"};
        return {};
    } catch (const Wrong &wrong) {
        return Unexpected(wrong.why);
    }
}

} // namespace zip32

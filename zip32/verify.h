// SPDX-License-Identifier: MIT
// Reading a finished archive back: what --verify and --update rest on.
#ifndef PARCELWRIGHT_ZIP32_VERIFY_H
#define PARCELWRIGHT_ZIP32_VERIFY_H

#include "platform/base/expected.h"
#include "zip32/zip32.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zip32 {

struct ExpectedEntry
{
    std::string name; // as stored: the path below the root, "/" separators
    uint64_t size = 0;
    uint32_t crc = 0;
};

// Reads the complete archive open at fd (which stays open and ours) through libzip, with the
// consistency checks on: it must hold exactly the expected entries, each of the expected size
// and CRC-32, and each must decompress in full to data of that CRC. With a password every entry
// must be AES-256 encrypted and decrypt with it; without one, none may be encrypted. An AE-2
// entry stored with CRC 0 in its headers, 20 bytes or more, does not read back through libzip
// 1.7.3. Else what is wrong, in words.
Expected<void, std::string> verifyArchive(int fd, const std::vector<ExpectedEntry> &expected,
                                          const char *password = nullptr);

struct FileCrc
{
    uint32_t crc = 0;
    uint64_t size = 0;
};

// The CRC-32 and size of what a file holds, read from its start through fd.
Expected<FileCrc, std::string> crcOfFile(int fd);

// Refused, with why, unless the archive at path holds exactly one entry, called name, of size
// bytes. Nothing is decompressed: this is the cheap look of --update, not a verification.
Expected<void, std::string> archiveHoldsOnly(const std::string &path, const std::string &name,
                                             uint64_t size);

struct SoleEntry
{
    std::string name;
    uint64_t size = 0;
    int32_t encryption = ZIP_ENCRYPTION_NONE; // a ZipEncryption
    uint32_t crc = 0;                         // of the content, as the entry's header says
};

// The entry of the regular file at path when that is a zip archive of exactly one entry; else
// why not. Nothing that is not a regular file is opened.
Expected<SoleEntry, std::string> soleEntryOf(const std::string &path);

// A refusal the C interface hands on: its result code, and the words for the user.
struct Refusal
{
    int result = ZIP_ERR_VERIFY;
    std::string why;
};

// What ZpCheckPassword answers: nothing when the password opens the archive.
Expected<void, Refusal> checkPassword(const std::string &path, const char *password);

struct NewEntry
{
    std::string path;
    std::string name;
    uint32_t crc = 0; // of what the build read
};

// What ZIP_FLAG_TEST asks of a build: the finished archive open at archiveFd, not yet in place,
// read back against the listed files, whose content is read once more for the expected CRCs,
// which must also be the ones the build read. Else why it fails the check (ZIP_ERR_VERIFY).
Expected<void, std::string> verifyNewArchive(int archiveFd, const std::vector<NewEntry> &files,
                                             const char *password = nullptr);

// Runs between a new archive's writing and its check, on the descriptor the check reads: does
// nothing. The test fixtures link a definition of their own that corrupts the archive, to see
// the check fail.
void beforeVerify(int archiveFd);

} // namespace zip32

#endif

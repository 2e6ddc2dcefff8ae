// SPDX-License-Identifier: MIT
#include "zip32/messages.h"

#include "platform/base/errnotext.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zip32 {

namespace {

struct ResultText
{
    int result;
    const char *text;
};

// Keyed by code, so a new result cannot go out without words of its own.
constexpr ResultText kResultTexts[] = {
    {ZIP_OK, "{} written"},
    {ZIP_ERR_ARGUMENTS, "nothing to zip into {}"},
    {ZIP_ERR_OPEN_SOURCE, "could not open {} for reading"},
    {ZIP_ERR_NOT_REGULAR, "{} is not a regular file (a folder, pipe, socket or device)"},
    {ZIP_ERR_SOURCE_CHANGED, "{} changed while it was being zipped"},
    {ZIP_ERR_SOURCE_IS_ARCHIVE, "{} is both the archive and a file to add"},
    {ZIP_ERR_CREATE, "could not create {}"},
    {ZIP_ERR_WRITE, "could not write {}"},
    {ZIP_ERR_UNSUPPORTED_SIZE,
     "{} is exactly 4294967295 bytes long, a size this zip writer cannot store correctly"},
    {ZIP_ERR_ABORTED, "zipping into {} was interrupted"},
    {ZIP_ERR_MEMORY, "not enough memory to zip {}"},
    {ZIP_ERR_INTERNAL, "internal error while zipping {}"},
    {ZIP_ERR_DUPLICATE_NAME, "{} would be stored under a name that is already in the archive"},
    {ZIP_ERR_READ_SOURCE, "could not read {}"},
    {ZIP_ERR_SYNC, "could not flush the archives in {} to disk"},
    {ZIP_ERR_VERIFY, "{} did not verify"},
    {ZIP_ERR_EXISTS, "{} is already there and is left as it is"},
    {ZIP_ERR_PASSWORD, "{} cannot be encrypted"},
    {ZIP_ERR_CONFLICT, "{} was put there by another writer while this archive was built"},
    {ZIP_ERR_SETTING, "{} was not written"},
};

// libzip's codes in its own order; 33 to 35 come from later libzip releases.
constexpr const char *kLibzipTexts[] = {
    "no error",
    "multi-disk archives are not supported",
    "renaming the temporary file failed",
    "closing the archive failed",
    "seek error",
    "read error",
    "write error",
    "CRC error",
    "the archive was closed",
    "no such file",
    "file already exists",
    "cannot open file",
    "cannot create temporary file",
    "compression library error",
    "out of memory",
    "entry has been changed",
    "compression method not supported",
    "premature end of file",
    "invalid argument",
    "not a zip archive",
    "internal error",
    "zip archive inconsistent",
    "cannot remove file",
    "entry has been deleted",
    "encryption method not supported",
    "read-only archive",
    "no password provided",
    "wrong password provided",
    "operation not supported",
    "resource still in use",
    "tell error",
    "compressed data invalid",
    "operation cancelled",
    "unexpected length of data",
    "not allowed in torrentzip",
    "possibly truncated or corrupted zip archive",
};

} // namespace

// Scans the table by code, so its order does not matter; a code missing from it gets a fallback
// sentence that still holds "{}", so failureLine can always put the path in.
const char *resultText(int result)
{
    for (const ResultText &entry : kResultTexts) {
        if (entry.result == result)
            return entry.text;
    }
    return "unexpected result while zipping {}";
}

// Indexes kLibzipTexts directly by code, so the array must stay in libzip's numbering; negative
// codes and codes past the array's end get the generic sentence instead of reading outside it.
const char *libzipErrorText(int zipErrorCode)
{
    if (zipErrorCode < 0 || zipErrorCode >= int(std::size(kLibzipTexts)))
        return "unknown zip library error";
    return kLibzipTexts[zipErrorCode];
}

// ENAMETOOLONG is tested before the libzip code, so it wins whatever step failed. For the
// temporary-open, rename and write codes only the system's reason is given; any other code is
// prefixed, as in "seek error: " followed by the errno text.
std::string systemFailureText(int zipErrorCode, int error)
{
    // Said of the temporary's name, it would send the reader looking for a file they never named.
    if (error == ENAMETOOLONG)
        return "the archive's name is longer than the file system allows";
    switch (zipErrorCode) {
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_RENAME:
    case ZIP_ER_WRITE:
        return ErrnoText(error);
    default:
        return std::string(libzipErrorText(zipErrorCode)) + ": " + ErrnoText(error);
    }
}

// Only the first "{}" is replaced, and slot + 2 skips its two characters. For ZIP_ERR_CREATE, path
// "a.zip" and detail "disk full", this gives "zip error: could not create a.zip: disk full\n".
std::string failureLine(int result, std::string_view path, std::string_view detail)
{
    std::string line = "zip error: ";
    const std::string_view text = resultText(result);
    const size_t slot = text.find("{}");
    if (slot == std::string_view::npos) {
        line += text;
    } else {
        line += text.substr(0, slot);
        line += path;
        line += text.substr(slot + 2);
    }
    // An empty detail adds no colon, so the line ends right after the sentence.
    if (!detail.empty()) {
        line += ": ";
        line += detail;
    }
    line += '\n';
    return line;
}

void sendMessage(ZipMessageCallback callback, std::string_view text)
{
    if (!callback)
        return;
    char buffer[ZIP_MESSAGE_BUFFER_SIZE];
    // The length is capped one byte below the buffer so a terminating NUL always fits.
    size_t length = std::min(text.size(), size_t(ZIP_MESSAGE_BUFFER_SIZE - 1));
    // A cut must not leave half a UTF-8 character at the end.
    if (length < text.size()) {
        // text[length] is the first byte left out. While it is a continuation byte (10xxxxxx), the
        // cut lies inside a character, so this steps back until it sits on a lead byte. If the cut
        // falls between the C3 and A9 of "é", length moves back onto C3 and the whole character is
        // dropped.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    // The guard skips memcpy when there is nothing to copy, as for an empty view whose data
    // pointer may be null.
    if (length > 0)
        std::memcpy(buffer, text.data(), length);
    // Zeroing everything after the text makes it NUL-terminated and leaves no bytes from the stack
    // in the buffer.
    std::memset(buffer + length, 0, sizeof buffer - length);
    // The length passed leaves out the NUL; an empty text arrives as length 0, the heartbeat.
    callback(buffer, static_cast<unsigned long>(length));
}

} // namespace zip32

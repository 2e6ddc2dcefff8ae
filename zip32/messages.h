// SPDX-License-Identifier: MIT
// Our own words for every result and every libzip error, and the one way texts reach the caller.
#ifndef PARCELWRIGHT_ZIP32_MESSAGES_H
#define PARCELWRIGHT_ZIP32_MESSAGES_H

#include "zip32/zip32.h"

#include <string>
#include <string_view>

namespace zip32 {

// The sentence for a result code, with "{}" where the file's path goes.
const char *resultText(int result);

// Our wording for a libzip error code; libzip 1.7.3 has no words of its own for the newest codes.
const char *libzipErrorText(int zipErrorCode);

// Why a system call on the archive failed: the system's reason, in words about the archive, since
// the temporary file it is written to is ours to know of.
std::string systemFailureText(int zipErrorCode, int error);

// "zip error: <sentence naming path>[: detail]\n"
std::string failureLine(int result, std::string_view path, std::string_view detail = {});

// Hands one text to the caller's callback, cut to the buffer at a character boundary. An empty
// text is a heartbeat.
void sendMessage(ZipMessageCallback callback, std::string_view text);

} // namespace zip32

#endif

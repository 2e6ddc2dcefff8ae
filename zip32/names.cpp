// SPDX-License-Identifier: MIT
#include "zip32/names.h"

#include <vector>

namespace zip32 {

namespace {

// Splits on '/', dropping empty and "." parts; a ".." removes the part before it and is ignored at
// the top, so the result never climbs above its start: "a/./b/../c" gives a, c and "../x" gives x.
std::vector<std::string_view> pathParts(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The loop uses "<=" so the part after the last slash is still read; start = end + 1 then
    // passes the size and ends the loop.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            // Entries must never point outside the folder they are unpacked into.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// Only A to Z change, whatever the locale, so bytes of 0x80 and above compare as they are.
char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool samePartIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

time_t localTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A value of -1 lets mktime decide whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

} // namespace

std::string entryName(std::string_view path, std::string_view root, bool ignorePath)
{
    const std::vector<std::string_view> parts = pathParts(path);
    if (parts.empty())
        return {};
    if (ignorePath)
        return std::string(parts.back());

    size_t first = 0;
    const std::vector<std::string_view> rootParts = pathParts(root);
    // Root is stripped only when both paths are absolute and the path has more parts than root, so
    // a path equal to root keeps its parts rather than becoming empty.
    const bool bothAbsolute =
        !path.empty() && path.front() == '/' && !root.empty() && root.front() == '/';
    if (bothAbsolute && rootParts.size() < parts.size()) {
        bool below = true;
        // Any part that differs keeps the whole path: with root "/HOME/U", "/home/u/docs/a.txt"
        // becomes "docs/a.txt" and "/home/v/a.txt" becomes "home/v/a.txt".
        for (size_t i = 0; i < rootParts.size() && below; ++i)
            below = samePartIgnoringCase(rootParts[i], parts[i]);
        if (below)
            first = rootParts.size();
    }

    std::string name;
    for (size_t i = first; i < parts.size(); ++i) {
        if (!name.empty())
            name += '/';
        name += parts[i];
    }
    return name;
}

bool isAscii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool isValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t follow = 0;
        unsigned int codePoint = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
            codePoint = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            codePoint = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs follow bytes after index i, so it must end before the text's end; a
        // cut-off sequence is refused here before any byte past the end is read.
        if (i + follow >= text.size())
            return false;
        for (size_t k = 1; k <= follow; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((follow == 2 && codePoint < 0x800) || (follow == 3 && codePoint < 0x10000) ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
            return false;
        i += follow + 1;
    }
    return true;
}

bool takesUtf8Flag(std::string_view name)
{
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // One control byte refuses the flag even when the rest of the name is valid UTF-8.
        if (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n')
            return false;
    }
    // An all-ASCII name, the empty name included, does not take the flag.
    return !isAscii(name) && isValidUtf8(name);
}

time_t clampToZipTime(time_t time)
{
    std::tm local{};
    // If the time cannot be converted to local time, the earliest zip time is used.
    if (!localtime_r(&time, &local))
        return localTime(1980, 1, 1, 0, 0, 0);
    if (local.tm_year + 1900 < 1980)
        return localTime(1980, 1, 1, 0, 0, 0);
    if (local.tm_year + 1900 > 2107)
        return localTime(2107, 12, 31, 23, 59, 58);
    // A time inside the range comes back unchanged, not rounded.
    return time;
}

} // namespace zip32

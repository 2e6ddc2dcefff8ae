// SPDX-License-Identifier: MIT
#include "platform/pathbytes.h"

#include <QStringList>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace {

// An escape code is 0xDC80 - 0x80 + byte, so byte 0x80 becomes U+DC80 and byte 0xFF becomes
// U+DCFF.
constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;
constexpr char16_t kReplacement = 0xFFFD;

// The length of the valid UTF-8 sequence at bytes[i], or 0 when it is none:
// an overlong form, a surrogate or a code past U+10FFFF is not UTF-8.
qsizetype sequenceLength(QByteArrayView bytes, qsizetype i, char32_t *code)
{
    // Bytes are read as unsigned so that 0x80 to 0xFF compare as 128 to 255, not as negative
    // values.
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    qsizetype length = 0;
    char32_t value = 0;
    // Leads 0xC0 and 0xC1 are left out because they only begin overlong two-byte forms, and leads
    // above 0xF4 only begin codes past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the bytes is invalid, so each of its bytes is escaped on
    // its own.
    if (i + length > bytes.size())
        return 0;
    for (qsizetype k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (at(i + k) & 0x3F);
    }
    // E0 80 80 gives 0 (below 0x800, overlong) and ED A0 80 gives 0xD800 (a surrogate), so both
    // are rejected; lead F4 with 90 80 80 gives 0x110000 and is rejected as well.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) ||
        (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    *code = value;
    return length;
}

// Expects a code no greater than U+10FFFF; U+00E9 becomes C3 A9.
void appendUtf8(QByteArray &out, char32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// lstat, so a link that leads nowhere still counts as a name that exists.
bool isFile(const QByteArray &path)
{
    struct stat info;
    return !path.isEmpty() && ::lstat(path.constData(), &info) == 0;
}

} // namespace

QString DecodePath(QByteArrayView bytes)
{
    QString path;
    // Each byte yields at most one UTF-16 unit (a four-byte sequence yields two), so the byte
    // count is always enough.
    path.reserve(bytes.size());
    qsizetype i = 0;
    while (i < bytes.size()) {
        char32_t code = 0;
        const qsizetype length = sequenceLength(bytes, i, &code);
        if (length == 0) {
            // Only the first byte of an invalid sequence is escaped: "C3 41" becomes U+DCC3 then
            // "A", since decoding starts again at the next byte.
            path += QChar(char16_t(kFirstEscape - 0x80 + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        if (code < 0x10000) {
            path += QChar(char16_t(code));
        } else {
            path += QChar(QChar::highSurrogate(code));
            path += QChar(QChar::lowSurrogate(code));
        }
        i += length;
    }
    return path;
}

QString DecodePath(const QByteArray &bytes)
{
    return DecodePath(QByteArrayView(bytes));
}

QString DecodePath(const char *bytes)
{
    // A null pointer decodes as an empty path.
    return DecodePath(QByteArrayView(bytes, bytes ? qsizetype(std::strlen(bytes)) : 0));
}

QByteArray EncodePath(QStringView path)
{
    QByteArray bytes;
    bytes.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        if (c < 0x80) {
            bytes += char(c);
        } else if (const int escaped = EscapedByte(c); escaped >= 0) {
            bytes += char(escaped);
        } else if (QChar::isHighSurrogate(c) && i + 1 < path.size() &&
                   QChar::isLowSurrogate(path[i + 1].unicode())) {
            appendUtf8(bytes, QChar::surrogateToUcs4(c, path[i + 1].unicode()));
            ++i;
        } else {
            // A lone surrogate that is no escape code becomes EF BF BD.
            appendUtf8(bytes, QChar::isSurrogate(c) ? kReplacement : c);
        }
    }
    return bytes;
}

int EscapedByte(char16_t code)
{
    // U+DCC3 gives 0xC3.
    return code >= kFirstEscape && code <= kLastEscape ? int(code - kFirstEscape + 0x80) : -1;
}

bool HoldsEscapedBytes(QStringView path)
{
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        // A real pair is skipped as a whole, so its low half is never taken for an escape code.
        if (QChar::isHighSurrogate(c) && i + 1 < path.size() &&
            QChar::isLowSurrogate(path[i + 1].unicode()))
            ++i;
        else if (EscapedByte(c) >= 0)
            return true;
    }
    return false;
}

QString ReadablePath(QStringView path)
{
    QString text;
    text.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < path.size() &&
            QChar::isLowSurrogate(path[i + 1].unicode())) {
            text += path[i];
            text += path[++i];
        } else {
            // Every lone surrogate, escape code or not, shows as U+FFFD, so names whose bytes
            // differ can read alike.
            text += QChar::isSurrogate(c) ? QChar(kReplacement) : path[i];
        }
    }
    return text;
}

QString RecoverChosenPath(const QString &path)
{
    // A path without U+FFFD, or one that already names something (a name may hold U+FFFD as valid
    // UTF-8), is returned unchanged.
    if (!path.contains(QChar(kReplacement)) || isFile(EncodePath(path)))
        return path;
    const QStringList parts = path.split(u'/');
    QString found;
    for (qsizetype p = 0; p < parts.size(); ++p) {
        const QString &part = parts[p];
        // folder is the recovered prefix before this part; an empty prefix is listed as "/".
        const QString folder = found;
        if (p > 0)
            found += u'/';
        if (!part.contains(QChar(kReplacement))) {
            found += part;
            continue;
        }
        const QByteArray native = EncodePath(folder.isEmpty() ? QStringLiteral("/") : folder);
        const std::unique_ptr<DIR, int (*)(DIR *)> listing(::opendir(native.constData()),
                                                           ::closedir);
        // A folder that cannot be listed gives up on recovery and returns the path as it came.
        if (!listing)
            return path;
        QString match;
        int matches = 0;
        while (const dirent *entry = ::readdir(listing.get())) {
            const QString name = DecodePath(entry->d_name);
            // Each entry's readable form is compared, "." and ".." included, so escaped bytes and
            // real U+FFFD both show as U+FFFD.
            if (ReadablePath(name) == part) {
                match = name;
                ++matches;
            }
        }
        // Two names that read alike: the chooser's answer names neither for sure.
        if (matches != 1)
            return path;
        // The match keeps its escape codes, so the next folder is listed by its real bytes.
        found += match;
    }
    return found;
}

// SPDX-License-Identifier: MIT
#include "common/shownnames.h"

#include "platform/pathbytes.h"

#include <QList>
#include <QStringDecoder>

namespace {

// Qt's own decoding drops a leading byte-order mark, which is part of a name like any character.
QString decodedUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

bool isUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// True for C0 and C1 controls and DEL, which move the cursor or start terminal sequences
// instead of showing, and for invisible format characters (a byte-order mark, a change of
// writing direction), which make a name look like another.
bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || QChar::category(c) == QChar::Other_Format;
}

void appendEscaped(QString &out, unsigned char byte)
{
    switch (byte) {
    case '\a':
        out += QStringLiteral("\\a");
        return;
    case '\b':
        out += QStringLiteral("\\b");
        return;
    case '\t':
        out += QStringLiteral("\\t");
        return;
    case '\n':
        out += QStringLiteral("\\n");
        return;
    case '\v':
        out += QStringLiteral("\\v");
        return;
    case '\f':
        out += QStringLiteral("\\f");
        return;
    case '\r':
        out += QStringLiteral("\\r");
        return;
    case '\\':
        out += QStringLiteral("\\\\");
        return;
    case '\'':
        out += QStringLiteral("\\'");
        return;
    default:
        break;
    }
    out += QStringLiteral("\\%1").arg(uint(byte), 3, 8, QLatin1Char('0'));
}

bool needsQuoting(const QByteArray &bytes)
{
    // A name that looks like the quoted form of another must be quoted too, or the two would
    // show alike.
    if (!isUtf8(bytes) || bytes.startsWith("$'"))
        return true;
    const QString text = decodedUtf8(bytes);
    for (const char32_t c : text.toUcs4()) {
        if (isControl(c))
            return true;
    }
    return false;
}

} // namespace

QString ShownName(const QByteArray &bytes)
{
    if (!needsQuoting(bytes))
        return decodedUtf8(bytes);
    QString out = QStringLiteral("$'");
    qsizetype i = 0;
    while (i < bytes.size()) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        // Printable characters of several bytes stay as they are when they decode.
        qsizetype length = byte < 0x80    ? 1
                           : byte >= 0xf0 ? 4
                           : byte >= 0xe0 ? 3
                           : byte >= 0xc0 ? 2
                                          : 0;
        if (length > 1 && i + length <= bytes.size()) {
            const QByteArray piece = bytes.mid(i, length);
            if (isUtf8(piece)) {
                const QString text = decodedUtf8(piece);
                if (!isControl(text.toUcs4().value(0))) {
                    out += text;
                    i += length;
                    continue;
                }
                for (const char c : piece)
                    appendEscaped(out, static_cast<unsigned char>(c));
                i += length;
                continue;
            }
        }
        if (byte < 0x80 && !isControl(byte) && byte != '\\' && byte != '\'')
            out += QLatin1Char(char(byte));
        else
            appendEscaped(out, byte);
        ++i;
    }
    return out + u'\'';
}

QString ShownName(const QString &path)
{
    return ShownName(EncodePath(path));
}

QString ShownText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (const int byte = c <= 0xFFFF ? EscapedByte(char16_t(c)) : -1; byte >= 0) {
            appendEscaped(out, static_cast<unsigned char>(byte));
        } else if (isControl(c)) {
            const QByteArray bytes = QString::fromUcs4(&c, 1).toUtf8();
            for (const char b : bytes)
                appendEscaped(out, static_cast<unsigned char>(b));
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

QString ShownLines(const QStringList &lines)
{
    constexpr qsizetype most = 15;
    QStringList shown = lines.mid(0, most);
    if (lines.size() > most)
        shown.append(QStringLiteral("... and %1 more").arg(lines.size() - most));
    return shown.join(u'\n');
}

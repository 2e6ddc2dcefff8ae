// SPDX-License-Identifier: MIT
// What every fuzz target shares: the libFuzzer entry point and a check that holds in any build.
#ifndef PARCELWRIGHT_FUZZCHECK_H
#define PARCELWRIGHT_FUZZCHECK_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// assert() is gone in a release build; a broken property must stop the run in every build, so
// that libFuzzer keeps the input and the replay fails.
[[noreturn]] inline void fuzzFailed(const char *condition, const QString &detail, const char *file,
                                    int line)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n  %s\n", file, line, condition,
                 detail.toUtf8().constData());
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fuzzFailed(#condition, (detail), __FILE__, __LINE__);                                  \
    } while (false)

inline QByteArray fuzzInput(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// True when the text holds a character that moves the cursor or starts a terminal sequence, or
// an invisible one that makes a name look like another.
inline bool holdsControl(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || QChar::category(c) == QChar::Other_Format)
            return true;
    }
    return false;
}

#endif

// SPDX-License-Identifier: MIT
// Command lines of parcelwright-batch: the arguments NUL-separated, each handed on as main()
// hands it on.
#include "batch/names.h"
#include "batch/options.h"
#include "fuzzcheck.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> bytes = fuzzInput(data, size).split('\0');
    QStringList arguments;
    for (const QByteArray &argument : bytes)
        arguments.append(PathFromBytes(argument));
    const Expected<BatchOptions, QString> parsed = ParseBatchArguments(arguments);
    // Whatever was typed, the message shows it without letting it drive the terminal.
    if (!parsed) {
        FUZZ_CHECK(!holdsControl(parsed.error()), ShownText(parsed.error()));
        return 0;
    }
    const BatchOptions &options = *parsed;
    FUZZ_CHECK(!options.level || (*options.level >= 0 && *options.level <= 9),
               QString::number(*options.level));
    FUZZ_CHECK(options.jobs >= 0 && options.jobs <= 1024, QString::number(options.jobs));
    FUZZ_CHECK((options.shardCount == 0 && options.shardIndex == 0) ||
                   (options.shardIndex >= 1 && options.shardIndex <= options.shardCount),
               QStringLiteral("%1/%2").arg(options.shardIndex).arg(options.shardCount));
    FUZZ_CHECK(!options.move || options.verify, QString());
    // Numbers are taken as typed, in ASCII digits and nothing around them.
    const auto typed = [&](const QByteArray &number, const char *longName, char shortName) {
        for (const QByteArray &argument : bytes) {
            if (argument == number || argument == QByteArray("--") + longName + '=' + number ||
                (shortName && argument.startsWith('-') && !argument.startsWith("--") &&
                 argument.endsWith(QByteArray(1, shortName) + number)))
                return true;
        }
        return false;
    };
    if (options.level)
        FUZZ_CHECK(typed(QByteArray::number(*options.level), "level", 'l'),
                   QString::number(*options.level));
    if (options.shardCount > 0) {
        // K/N as typed: ASCII digits, leading zeros allowed, nothing around them.
        bool found = false;
        for (const QByteArray &argument : bytes) {
            const QByteArray value = argument.startsWith("--shard=") ? argument.mid(8) : argument;
            const QList<QByteArray> parts = value.split('/');
            const auto digits = [](const QByteArray &part) {
                return !part.isEmpty() && std::all_of(part.begin(), part.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
            };
            found = found || (parts.size() == 2 && digits(parts[0]) && digits(parts[1]) &&
                              parts[0].toInt() == options.shardIndex &&
                              parts[1].toInt() == options.shardCount);
        }
        FUZZ_CHECK(found, QStringLiteral("%1/%2").arg(options.shardIndex).arg(options.shardCount));
    }
    // An argument that begins with "-" is an option, whatever its encoding, unless it is "-" or
    // follows "--": an option taken for a path sends the run elsewhere.
    const bool endOfOptions = bytes.contains(QByteArray("--"));
    for (const QString &listed : options.paths) {
        const QByteArray given = BytesOfPath(listed);
        FUZZ_CHECK(!given.startsWith('-') || given == "-" || endOfOptions, ShownName(given));
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// Lists on standard input, newline- and NUL-separated, as parcelwright-batch reads them.
#include "batch/list.h"
#include "batch/names.h"
#include "fuzzcheck.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    for (const bool nul : {false, true}) {
        // A newline list holding a NUL is refused before it is split.
        if (!nul && input.contains('\0'))
            continue;
        const char separator = nul ? '\0' : '\n';
        QList<QByteArray> parts = input.split(separator);
        parts.removeAll(QByteArray());
        const QStringList paths = SplitPathList(input, nul);
        FUZZ_CHECK(paths.size() == parts.size(), QString::number(paths.size()));
        for (qsizetype i = 0; i < paths.size(); ++i) {
            // Every byte of a line reaches the file system as it was given, and nothing else.
            FUZZ_CHECK(BytesOfPath(paths[i]) == parts[i], ShownName(parts[i]));
            FUZZ_CHECK(!holdsControl(ShownName(paths[i])), ShownName(paths[i]));
            const QString listed = ListedPath(paths[i], QStringLiteral("/work/lists"));
            // Only a line that says so lists the working folder itself.
            if (listed == QLatin1String("/work/lists"))
                FUZZ_CHECK(QDir::cleanPath(QStringLiteral("/work/lists/") + paths[i]) ==
                               QLatin1String("/work/lists"),
                           ShownName(parts[i]));
        }
    }
    // The first line as a folder argument, the others as rows found under it: however the
    // argument spells the folder, a row gets the same folder below the output.
    const QList<QByteArray> lines = input.split('\n');
    if (lines.size() < 2 || !lines.first().startsWith('/'))
        return 0;
    const QString base = PathFromBytes(lines.first());
    QString doubled = base;
    doubled.replace(u'/', QStringLiteral("//"));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString row = PathFromBytes(lines[i]);
        const QString folder = FolderBelow(base, row);
        FUZZ_CHECK(folder == FolderBelow(doubled, row) &&
                       folder == FolderBelow(QDir::cleanPath(base), row),
                   ShownName(row));
        FUZZ_CHECK(!folder.startsWith(u'/') && !folder.split(u'/').contains(QStringLiteral("..")),
                   ShownName(folder));
    }
    return 0;
}

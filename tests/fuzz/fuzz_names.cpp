// SPDX-License-Identifier: MIT
// Names from the file system: how the batch shows them, the archive each one gets, and whether
// an extension's pattern takes it. The input is a name, optionally a NUL and a second name.
#include "batch/names.h"
#include "common/archivenames.h"
#include "common/globals.h"
#include "fuzzcheck.h"
#include "platform/filenamepattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    const qsizetype nul = input.indexOf('\0');
    const QByteArray first = nul < 0 ? input : input.left(nul);
    const QByteArray second = nul < 0 ? QByteArray() : input.mid(nul + 1);

    // Shown names hold nothing the terminal would act on, and two names never show alike.
    const QString shownFirst = ShownName(first);
    FUZZ_CHECK(!holdsControl(shownFirst), shownFirst);
    if (nul >= 0) {
        const QString shownSecond = ShownName(second);
        FUZZ_CHECK(!holdsControl(shownSecond), shownSecond);
        FUZZ_CHECK(shownFirst != shownSecond || first == second, shownFirst);
    }
    FUZZ_CHECK(!holdsControl(ShownText(QString::fromUtf8(input))), QString());

    // Every name keeps its bytes, UTF-8 or not.
    const QString path = PathFromBytes(first);
    FUZZ_CHECK(BytesOfPath(path) == first, shownFirst);
    // The archive's name: never empty, never a folder, ".ZIP" at its end; the name's own bytes
    // with at most its last extension cut off, never all of it; the same in any folder; and an
    // archive's name gives itself back, so a second run names no third file.
    const QString part = ArchiveNamePart(path);
    FUZZ_CHECK(!part.isEmpty() && !part.contains(u'/') && part.endsWith(QLatin1String(".ZIP")),
               ShownName(part));
    const QByteArray ownName = BytesOfPath(GetFileName(path));
    const QByteArray stem = BytesOfPath(part).chopped(4);
    FUZZ_CHECK(ownName.startsWith(stem), ShownName(part));
    const QByteArray cut = ownName.mid(stem.size());
    FUZZ_CHECK(cut.isEmpty() || (cut.startsWith('.') && cut.count('.') == 1), ShownName(part));
    FUZZ_CHECK(stem.isEmpty() == ownName.isEmpty(), ShownName(part));
    FUZZ_CHECK(ArchiveNamePart(QStringLiteral("/elsewhere/") + GetFileName(path)) == part,
               ShownName(part));
    if (!stem.isEmpty())
        FUZZ_CHECK(ArchiveNamePart(part) == part, ShownName(part));
    const QString archive = ArchivePath(QStringLiteral("/srv/out"), part);
    FUZZ_CHECK(GetFileName(archive) == part && archive.startsWith(QLatin1String("/srv/out/")),
               ShownName(archive));

    // "Add All Files In Folder" with the answer EXT takes every name ending in ".EXT", whatever
    // the name's own characters; "?" stands for one character.
    const QString name = GetFileName(path);
    const QString extension = QString::fromUtf8(second);
    if (!name.isEmpty() && !extension.contains(u'*') && !extension.contains(u'?') &&
        !extension.contains(u'/') && extension.toUtf8() == second) {
        FUZZ_CHECK(
            FileNamePattern(QStringLiteral("*.") + extension).matches(name + u'.' + extension),
            ShownName(name) + u' ' + ShownName(extension));
    }
    if (!name.isEmpty()) {
        const qsizetype characters = name.toUcs4().size();
        FUZZ_CHECK(FileNamePattern(QString(characters, u'?')).matches(name), ShownName(name));
        FUZZ_CHECK(!FileNamePattern(QString(characters + 1, u'?')).matches(name), ShownName(name));
        FUZZ_CHECK(FileNamePattern(QStringLiteral("*")).matches(name), ShownName(name));
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// Names from the file system: how the batch shows them, the archive each one gets, and whether
// an extension's pattern takes it. The input is a name, optionally a NUL and a second name.
#include "batchnames.h"
#include "archivenames.h"
#include "filenamepattern.h"
#include "fuzzcheck.h"
#include "globals.h"

namespace {

// The README's rule, in its own words: the name cut after its last "."; a name without a "."
// after its first character keeps its whole name; then "ZIP" after a ".".
QString archiveNameByTheReadme(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 1 ? name.left(dot) + QStringLiteral(".ZIP") : name + QStringLiteral(".ZIP");
}

} // namespace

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
    // The archive's name: never empty, never a folder, what the README says, and the rule
    // applied to the name's own bytes.
    const QString part = ArchiveNamePart(path);
    FUZZ_CHECK(!part.isEmpty() && !part.contains(u'/'), ShownName(part));
    FUZZ_CHECK(part == archiveNameByTheReadme(GetFileName(path)), ShownName(part));
    const QByteArray ownName = first.mid(first.lastIndexOf('/') + 1);
    const qsizetype dot = ownName.lastIndexOf('.');
    FUZZ_CHECK(BytesOfPath(part) == (dot < 1 ? ownName + ".ZIP" : ownName.left(dot + 1) + "ZIP"),
               ShownName(part));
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

// SPDX-License-Identifier: MIT
#include "common/archivenames.h"

#include <QTest>

// The naming rule both programs use, with "\\" as the separator too, so that the window's own
// examples from Windows read as they were written.
class TestArchiveNames : public QObject
{
    Q_OBJECT

private slots:
    // Each row carries its own separator, so both Windows and POSIX paths are checked on any host.
    void archivePath_data();
    void archivePath();
};

void TestArchiveNames::archivePath_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("archive");
    // Only the last dot of the file name ends the stem. "report.final.docx" keeps "report.final",
    // and the extension becomes ".ZIP".
    QTest::newRow("win: last dot only") << "\\"
                                        << "D:\\Out"
                                        << "C:\\Data\\report.final.docx"
                                        << "D:\\Out\\report.final.ZIP";
    // An output folder that already ends in the separator gets no second one: "D:\" and "a.txt"
    // give "D:\a.ZIP".
    QTest::newRow("win: root output") << "\\"
                                      << "D:\\"
                                      << "C:\\a.txt"
                                      << "D:\\a.ZIP";
    QTest::newRow("win: no dot at all") << "\\"
                                        << "D:\\Out"
                                        << "C:\\Data\\README"
                                        << "D:\\Out\\README.ZIP";
    // A dot in a folder name does not count; only the last path component is looked at.
    QTest::newRow("win: dot in a folder") << "\\"
                                          << "D:\\Out"
                                          << "C:\\rel.2\\README"
                                          << "D:\\Out\\README.ZIP";
    QTest::newRow("posix: last dot only") << "/"
                                          << "/srv/out"
                                          << "/data/report.final.docx"
                                          << "/srv/out/report.final.ZIP";
    QTest::newRow("posix: picked folder ends in /") << "/"
                                                    << "/srv/out/"
                                                    << "/a.txt"
                                                    << "/srv/out/a.ZIP";
    QTest::newRow("posix: root output") << "/"
                                        << "/"
                                        << "/home/u/a.txt"
                                        << "/a.ZIP";
    QTest::newRow("posix: no dot") << "/"
                                   << "/out"
                                   << "/data/README"
                                   << "/out/README.ZIP";
    QTest::newRow("posix: dot in a folder") << "/"
                                            << "/out"
                                            << "/rel.2/NOTES"
                                            << "/out/NOTES.ZIP";
    // A leading dot is not an extension, so ".bashrc" keeps its whole name and gains ".ZIP".
    QTest::newRow("posix: dot-file") << "/"
                                     << "/out"
                                     << "/home/u/.bashrc"
                                     << "/out/.bashrc.ZIP";
    // After a leading dot, a later dot still ends the stem: ".config.json" gives ".config.ZIP".
    QTest::newRow("posix: dot-file with an extension") << "/"
                                                       << "/out"
                                                       << "/home/u/.config.json"
                                                       << "/out/.config.ZIP";
    QTest::newRow("posix: dots inside the name") << "/"
                                                 << "/out"
                                                 << "/data/a.b.c"
                                                 << "/out/a.b.ZIP";
    // A trailing dot is removed with its empty extension, so "draft." gives "draft.ZIP", not
    // "draft..ZIP".
    QTest::newRow("posix: name ending in a dot") << "/"
                                                 << "/out"
                                                 << "/data/draft."
                                                 << "/out/draft.ZIP";
    // In "..x" the last dot is at index 1, after the first character, so the stem is "." and the
    // result is "..ZIP".
    QTest::newRow("posix: extension only after the first character") << "/"
                                                                     << "/out"
                                                                     << "/data/..x"
                                                                     << "/out/..ZIP";
    // A name with no separator is taken whole as the file name.
    QTest::newRow("posix: relative name") << "/"
                                          << "/out"
                                          << "Makefile"
                                          << "/out/Makefile.ZIP";
    // With "/" as the separator, a backslash is an ordinary character of the name.
    QTest::newRow("posix: backslash is part of a name") << "/"
                                                        << "/out"
                                                        << "/data/a\\b"
                                                        << "/out/a\\b.ZIP";
}

void TestArchiveNames::archivePath()
{
    QFETCH(QString, separator);
    QFETCH(QString, output);
    QFETCH(QString, file);
    QFETCH(QString, archive);
    // The name part taken from the file is joined to the output folder, so each row checks
    // ArchiveNamePart and ArchivePath together, with the same separator for both.
    QCOMPARE(ArchivePath(output, ArchiveNamePart(file, separator.at(0)), separator.at(0)), archive);
}

QTEST_GUILESS_MAIN(TestArchiveNames)
#include "tst_archivenames.moc"

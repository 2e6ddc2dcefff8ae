// SPDX-License-Identifier: MIT
#include "common/globals.h"
#include "common/startup.h"
#include "platform/pathbytes.h"
#include "platform/scripteddialogs.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

// Tests slash cleanup, file names, file and folder probes, special folders, title shortening, the
// occasional home page, finding the install folder and turning command-line arguments into paths.
class TestGlobals : public QObject
{
    Q_OBJECT

private slots:
    void normalizeSlashes_data();
    void normalizeSlashes();
    void getFileName_data();
    void getFileName();
    void fileProbes();
    void desktopFolderEndsWithSeparator();
    void applicationTitle_data();
    void applicationTitle();
    void occasionalHomePage_data();
    void occasionalHomePage();
    void installFolder_data();
    void installFolder();
    void commandLinePaths_data();
    void commandLinePaths();
    void dotDotClimbsOutOfWhereALinkLeads();
};

// The rows show the rule: each pair of slashes, read left to right without overlap, becomes one. A
// run of n slashes therefore leaves n minus n/2 (rounded down): four become two, three become two,
// two become one.
void TestGlobals::normalizeSlashes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("root choice") << "//a.txt"
                                 << "/a.txt";
    QTest::newRow("leading run collapsed in pairs") << "////a//b"
                                                    << "//a/b";
    QTest::newRow("run of three becomes two") << "/a///b"
                                              << "/a//b";
    QTest::newRow("nothing to do") << "/a/b"
                                   << "/a/b";
    QTest::newRow("empty") << ""
                           << "";
}

void TestGlobals::normalizeSlashes()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(NormalizeSlashes(path), expected);
}

// The name is what follows the last '/'. It is empty when the path ends in '/', and it is the
// whole text when there is no '/'.
void TestGlobals::getFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name") << "/home/u/report.doc"
                          << "report.doc";
    QTest::newRow("trailing separator") << "/home/u/"
                                        << "";
    QTest::newRow("no separator") << "ZIP"
                                  << "ZIP";
}

void TestGlobals::getFileName()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(GetFileName(path), expected);
}

// FileExists holds for folders as well as files and is false for an empty path. IsFolder is true
// only for folders, root included.
void TestGlobals::fileProbes()
{
    TempTree tree;
    const QString file = tree.file(QStringLiteral("a.txt"), "x");
    const QString folder = tree.folder(QStringLiteral("sub"));
    QVERIFY(FileExists(file));
    QVERIFY(FileExists(folder));
    QVERIFY(!FileExists(tree.path(QStringLiteral("missing"))));
    QVERIFY(!FileExists(QString()));
    QVERIFY(IsFolder(folder));
    QVERIFY(IsFolder(QStringLiteral("/")));
    QVERIFY(!IsFolder(file));
    QVERIFY(!IsFolder(tree.path(QStringLiteral("missing"))));
    // A symbolic link to a folder counts as a folder for IsFolder, so the link is followed.
    QVERIFY(QFile::link(folder, tree.path(QStringLiteral("link"))));
    QVERIFY(IsFolder(tree.path(QStringLiteral("link"))));
}

// DesktopFolder is the desktop special folder with exactly one '/' added, never two.
// GetSpecialFolder(5) is expected to give empty text.
void TestGlobals::desktopFolderEndsWithSeparator()
{
    const QString desktop = DesktopFolder();
    QVERIFY(desktop.endsWith(u'/'));
    QVERIFY(!desktop.endsWith(QStringLiteral("//")));
    QCOMPARE(desktop, GetSpecialFolder(DesktopSpecialFolder) + u'/');
    QCOMPARE(GetSpecialFolder(5), QString());
}

// The last word is always dropped. The nine-word row, without "Iota", is still 45 characters, more
// than 40, and is cut back to whole words ending at "Eta" (39 characters). A single word is kept
// whole.
void TestGlobals::applicationTitle_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("title");
    QTest::newRow("last word always goes") << "Parcel Writer Pro"
                                           << "Parcel Writer";
    QTest::newRow("shortened to 40") << "Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota"
                                     << "Alpha Beta Gamma Delta Epsilon Zeta Eta";
    QTest::newRow("one word stays whole") << "Parcelwright"
                                          << "Parcelwright";
}

void TestGlobals::applicationTitle()
{
    QFETCH(QString, product);
    QFETCH(QString, title);
    QCOMPARE(SetApplicationTitle(product), title);
}

// The row names give each draw as a whole number: 0.065 is named 7, 0.059 is 6 and 0.07 is 8. Only
// draw 7 opens the address, and an empty address is never opened.
void TestGlobals::occasionalHomePage_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<double>("draw");
    QTest::addColumn<bool>("opened");
    QTest::newRow("draw 7 opens") << "https://example.org/" << 0.065 << true;
    QTest::newRow("draw 6 does not") << "https://example.org/" << 0.059 << false;
    QTest::newRow("draw 8 does not") << "https://example.org/" << 0.07 << false;
    QTest::newRow("no address, never") << "" << 0.065 << false;
}

void TestGlobals::occasionalHomePage()
{
    QFETCH(QString, address);
    QFETCH(double, draw);
    QFETCH(bool, opened);
    ScriptedDialogs dialogs;
    // The draw is passed in, so each row is repeatable. The time-of-day draw is only checked to
    // lie in [0, 1).
    OccasionalHomePage(dialogs, address, draw);
    QCOMPARE(dialogs.openedUrls().size(), opened ? 1 : 0);
    if (opened)
        QCOMPARE(dialogs.openedUrls().first(), QUrl(address));
    const double seeded = DrawFromTimeOfDay();
    QVERIFY(seeded >= 0.0 && seeded < 1.0);
}

// Every row lays out files under a fresh prefix whose bin folder holds the program. The expected
// folder is relative to that prefix.
void TestGlobals::installFolder_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");
    // The program sits in prefix/bin in every row.
    QTest::newRow("build tree: cursor beside") << QStringList{"bin/HAND-M.CUR"} << "bin";
    QTest::newRow("build tree: samples beside") << QStringList{"bin/Samples/a.txt"} << "bin";
    // Files beside the program in bin (a cursor, an icon or Samples) win over the data folder
    // under share. The data folder counts even when empty, and with neither the program's own
    // folder is used.
    QTest::newRow("beside wins over installed")
        << QStringList{"bin/drag.ico", "share/parcelwright/HAND-M.CUR"} << "bin";
    QTest::newRow("installed: data folder")
        << QStringList{"share/parcelwright/HAND-M.CUR", "share/parcelwright/Samples/a.txt"}
        << "share/parcelwright";
    QTest::newRow("installed: empty data folder")
        << QStringList{"share/parcelwright/"} << "share/parcelwright";
    QTest::newRow("neither: the program's folder") << QStringList{"share/other/x"} << "bin";
}

void TestGlobals::installFolder()
{
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    TempTree tree;
    tree.folder(QStringLiteral("bin"));
    for (const QString &file : std::as_const(files))
        file.endsWith(u'/') ? tree.folder(file) : tree.file(file);
    QCOMPARE(InstallFolderOf(tree.path(QStringLiteral("bin"))), tree.path(expected));
}

// Relative arguments are joined to the working folder and a trailing '/' is dropped. Names
// starting with '-' or '~' stay plain names, never options or the home folder.
void TestGlobals::commandLinePaths_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("absolute as given")
        << QStringList{"/srv/a b.txt", "/srv/in"} << QStringList{"/srv/a b.txt", "/srv/in"};
    QTest::newRow("relative from the working folder")
        << QStringList{"report.doc", "sub/dir/", "-dash", "~tilde"}
        << QStringList{"/home/u/work/report.doc", "/home/u/work/sub/dir", "/home/u/work/-dash",
                       "/home/u/work/~tilde"};
    // "." parts are removed by name, and doubled slashes inside an absolute path collapse.
    QTest::newRow("dots dropped by name")
        << QStringList{".", "./x", "/a//b/./c"}
        << QStringList{"/home/u/work", "/home/u/work/x", "/a/b/c"};
    // Cleaned as text, "../y" would name /home/u/y, which may be another file than the
    // kernel's: where the folder cannot be looked at, the kernel resolves it.
    QTest::newRow("'..' of a folder that is not there left to the kernel")
        << QStringList{"../y"} << QStringList{"/home/u/work/../y"};
    // file: addresses are percent-decoded. Escapes of bytes that are not UTF-8 come back as the
    // same QString that DecodePath gives for those raw bytes, so the exact bytes of the name are
    // kept.
    QTest::newRow("file addresses") << QStringList{"file:///srv/a%20b.txt", "file:///srv/%C3%B8"}
                                    << QStringList{"/srv/a b.txt", "/srv/ø"};
    QTest::newRow("file addresses of bytes that are not UTF-8")
        << QStringList{"file:///srv/caf%E9.txt", DecodePath("/srv/ov\xc0\xaf")}
        << QStringList{DecodePath("/srv/caf\xe9.txt"), DecodePath("/srv/ov\xc0\xaf")};
    // An empty argument gives no path at all, so the result can be shorter than the argument list.
    QTest::newRow("empty arguments name nothing")
        << QStringList{"", "x"} << QStringList{"/home/u/work/x"};
    QTest::newRow("root") << QStringList{"/"} << QStringList{"/"};
}

void TestGlobals::commandLinePaths()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, paths);
    // The working folder is passed in rather than read from the process. "/home/u/work" need not
    // exist, which is why "../y" is left for the kernel.
    QCOMPARE(CommandLinePaths(arguments, QStringLiteral("/home/u/work")), paths);
}

// cat L/../a.txt reads "Project X/a.txt" when L leads to "Project X/sub": the list must name
// that file, not ./a.txt, or a run zips (and --move removes) the wrong one.
void TestGlobals::dotDotClimbsOutOfWhereALinkLeads()
{
    TempTree tree;
    tree.file(QStringLiteral("a.txt"), "the wrong file");
    tree.file(QStringLiteral("Project X/a.txt"), "the file cat reads");
    tree.folder(QStringLiteral("Project X/sub"));
    QVERIFY(
        QFile::link(tree.path(QStringLiteral("Project X/sub")), tree.path(QStringLiteral("L"))));
    // The temporary tree may itself lie behind links, so the expected path is built from its
    // canonical form.
    const QString real = QFileInfo(tree.path()).canonicalFilePath();

    // ".." is taken from where L really leads, "Project X/sub", so the result is "Project
    // X/a.txt": the file cat reads, not the one beside L.
    const QString resolved = ResolvedPath(QStringLiteral("L/../a.txt"), tree.path());
    QCOMPARE(resolved, real + QStringLiteral("/Project X/a.txt"));
    QFile read(resolved);
    QVERIFY(read.open(QIODevice::ReadOnly));
    QCOMPARE(read.readAll(), QByteArray("the file cat reads"));
    // An absolute argument ignores the working folder it is given.
    QCOMPARE(ResolvedPath(tree.path(QStringLiteral("L/..")), QStringLiteral("/elsewhere")),
             real + QStringLiteral("/Project X"));
    // The last part stays as named, so a listed link is the link.
    QCOMPARE(ResolvedPath(QStringLiteral("./L"), tree.path()), tree.path(QStringLiteral("L")));
    // CommandLinePaths applies the same resolution as ResolvedPath.
    QCOMPARE(CommandLinePaths({QStringLiteral("L/../a.txt")}, tree.path()), QStringList{resolved});
}

QTEST_GUILESS_MAIN(TestGlobals)
#include "tst_globals.moc"

// SPDX-License-Identifier: MIT
// The parser's table of options is the one list: --help, the bash completion and the man page
// each name every option it takes, and none it does not.
#include "batch/options.h"
#include "batchscript.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// Joins by plain concatenation with '/', so PW_TEST_SOURCE_DIR must name the source tree the asset
// paths below are relative to.
QString sourceFile(const QString &relative)
{
    return qEnvironmentVariable("PW_TEST_SOURCE_DIR") + u'/' + relative;
}

QString readText(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty string, so its row fails later with every parser
    // option reported missing rather than here.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Option lines begin "  -o, --output", "  -0" or "      --ext"; the examples are indented
// further.
QStringList listedByHelp(const QString &help)
{
    // MultilineOption lets ^ match each line. Group 1 takes a short option at two spaces, group 2
    // its long form after ", ", and group 3 a long-only option at six spaces. The lookahead ends
    // the spelling at a space or line end, so "  -o, --output DIR" gives "-o" and "--output".
    // Example lines indented further never have '-' where the pattern wants it.
    static const QRegularExpression line(
        QStringLiteral("^(?:  (-[^-\\s])(?:, (--[a-z0-9-]+))?|      (--[a-z0-9-]+))(?=\\s|$)"),
        QRegularExpression::MultilineOption);
    QStringList listed;
    for (const QRegularExpressionMatch &match : line.globalMatch(help)) {
        for (int group = 1; group <= 3; ++group) {
            // Groups 1–2 and group 3 sit in different branches, so each match leaves some groups
            // uncaptured; those are skipped.
            if (match.hasCaptured(group) && !match.captured(group).isEmpty())
                listed.append(match.captured(group));
        }
    }
    return listed;
}

QStringList listedByCompletion(const QString &script)
{
    // Only the first `local options="..."` in the script is read, and its words are split on runs
    // of whitespace.
    static const QRegularExpression options(QStringLiteral("local options=\"([^\"]*)\""));
    return options.match(script).captured(1).split(QRegularExpression(QStringLiteral("\\s+")),
                                                   Qt::SkipEmptyParts);
}

// The tag line after each .TP of the OPTIONS section; "--" alone ends the options and is none.
QStringList listedByManPage(const QString &page)
{
    // An option starts the line or follows whitespace or a quote, and needs a letter or digit
    // after its dashes. That keeps a bare "--" out and stops "-o," at the comma.
    static const QRegularExpression spelling(
        QStringLiteral("(?:^|[\\s\"])(--?[A-Za-z0-9][A-Za-z0-9-]*)"));
    QStringList listed;
    bool inOptions = false;
    bool tag = false;
    for (QString line : page.split(u'\n')) {
        if (line.startsWith(QLatin1String(".SH "))) {
            // Every .SH header ends the current section, and only the exact header ".SH OPTIONS"
            // starts collecting.
            inOptions = line == QLatin1String(".SH OPTIONS");
            continue;
        }
        if (!inOptions)
            continue;
        if (line.startsWith(QLatin1String(".TP"))) {
            tag = true;
            continue;
        }
        if (!tag)
            continue;
        // Only the one line after each .TP is read as the tag; the description lines that follow
        // are ignored.
        tag = false;
        line.replace(QLatin1String("\\-"), QLatin1String("-"));
        // Drops the macro word. For example, `.BR \-o ", " \-\-output " " DIR` becomes `-o ", "
        // --output " " DIR` and yields "-o" and "--output".
        line = line.section(u' ', 1);
        for (const QRegularExpressionMatch &match : spelling.globalMatch(line))
            listed.append(match.captured(1));
    }
    return listed;
}

} // namespace

class TestBatchOptions : public QObject
{
    Q_OBJECT

private slots:
    void everyListNamesTheParsersOptions_data();
    void everyListNamesTheParsersOptions();
};

void TestBatchOptions::everyListNamesTheParsersOptions_data()
{
    QTest::addColumn<QStringList>("listed");

    // The help text comes from running the program, so QVERIFY2 stops on a nonzero exit and prints
    // describe's account of the run.
    const Run help = runBatch({QStringLiteral("--help")});
    QVERIFY2(help.exitCode == 0, qPrintable(describe(help)));
    QTest::newRow("--help") << listedByHelp(QString::fromUtf8(help.out));
    QTest::newRow("bash completion") << listedByCompletion(
        readText(sourceFile(QStringLiteral("assets/desktop/parcelwright-batch.bash-completion"))));
    QTest::newRow("man page") << listedByManPage(
        readText(sourceFile(QStringLiteral("assets/desktop/parcelwright-batch.1.in"))));
}

void TestBatchOptions::everyListNamesTheParsersOptions()
{
    QFETCH(QStringList, listed);

    const QStringList known = BatchOptionSpellings();
    // Requiring --help keeps an empty parser table from passing against an empty list, for example
    // one from an unreadable file.
    QVERIFY2(known.contains(QStringLiteral("--help")), qPrintable(known.join(u' ')));
    QStringList missing;
    for (const QString &option : known) {
        if (!listed.contains(option))
            missing.append(option);
    }
    QStringList unknown;
    for (const QString &option : listed) {
        // Each stray spelling is reported once, however often the list repeats it.
        if (!known.contains(option) && !unknown.contains(option))
            unknown.append(option);
    }
    // Both directions are checked in one verify, so a single failure message names the missing
    // options and the stray ones together.
    QVERIFY2(missing.isEmpty() && unknown.isEmpty(),
             qPrintable(QStringLiteral("missing: %1; not the parser's: %2")
                            .arg(missing.join(u' '), unknown.join(u' '))));
}

QTEST_GUILESS_MAIN(TestBatchOptions)
#include "tst_batchoptions.moc"

// SPDX-License-Identifier: MIT
#include "batch/options.h"

#include "batch/names.h"

namespace {

// Each option the parser knows, whatever its spelling; apply() switches on it and handles each
// enumerator.
enum class Option {
    Output,
    Jobs,
    DryRun,
    Level,
    Report,
    Retry,
    Quiet,
    Null,
    Shard,
    Shards,
    Summary,
    Extension,
    Verify,
    Move,
    KeepTree,
    Update,
    JunkPaths,
    NoClobber,
    UniqueNames,
    Encrypt,
    PasswordFile,
    PasswordFd,
    Watch,
    Settle,
    Rescan,
    Ignore,
    Failed,
    Tries,
    Log,
    Help,
    Version
};

// One row of the table that both parsers and BatchOptionSpellings() read.
struct OptionRule
{
    Option option;
    // A short name of 0 leaves the option only its long spelling, "--report" for example.
    char shortName; // 0: none
    const char *longName;
    // When true, the value comes after "=", after the letter in a bundle, or as the next argument.
    bool takesValue;
};

// Each short letter and each long name appears once, so the order of the rows decides no lookup;
// it is only the order in which BatchOptionSpellings() lists them.
constexpr OptionRule kOptions[] = {
    {Option::Output, 'o', "output", true},
    {Option::Jobs, 'j', "jobs", true},
    {Option::DryRun, 'n', "dry-run", false},
    {Option::Level, 'l', "level", true},
    {Option::Report, 0, "report", true},
    {Option::Retry, 0, "retry", true},
    {Option::Quiet, 'q', "quiet", false},
    {Option::Null, '0', "null", false},
    {Option::Shard, 0, "shard", true},
    {Option::Shards, 0, "shards", true},
    {Option::Summary, 0, "summary", true},
    {Option::Extension, 0, "ext", true},
    {Option::Verify, 0, "verify", false},
    {Option::Move, 0, "move", false},
    {Option::KeepTree, 0, "keep-tree", false},
    {Option::Update, 0, "update", false},
    {Option::Help, 'h', "help", false},
    {Option::Version, 'V', "version", false},
    // zip's own long names; its short -j is our --jobs, and -n our --dry-run.
    {Option::JunkPaths, 0, "junk-paths", false},
    {Option::NoClobber, 0, "no-clobber", false},
    // None takes the password itself, where ps and the shell's history would show it.
    {Option::Encrypt, 0, "encrypt", false},
    {Option::PasswordFd, 0, "password-fd", true},
    {Option::PasswordFile, 0, "password-file", true},
    // For the file managers' action, which zips each file beside itself.
    {Option::UniqueNames, 0, "unique-names", false},
    // A spool folder zipped as files arrive.
    {Option::Watch, 0, "watch", false},
    {Option::Settle, 0, "settle", true},
    {Option::Rescan, 0, "rescan", true},
    {Option::Ignore, 0, "ignore", true},
    {Option::Failed, 0, "failed", true},
    {Option::Tries, 0, "tries", true},
    {Option::Log, 0, "log", true},
};

// A linear search over the table; nullptr tells the caller to report an unknown option.
const OptionRule *findShort(QChar name)
{
    for (const OptionRule &rule : kOptions) {
        // The shortName test keeps the long-only rules, whose shortName is 0, from matching a NUL
        // character in the argument.
        if (rule.shortName && name == QLatin1Char(rule.shortName))
            return &rule;
    }
    return nullptr;
}

// The match must be exact: an abbreviation such as "--out" finds no rule and is reported as
// unknown.
const OptionRule *findLong(QStringView name)
{
    for (const OptionRule &rule : kOptions) {
        if (name == QLatin1String(rule.longName))
            return &rule;
    }
    return nullptr;
}

// Errors always name the long form, so "-o" and "--output" get the same message.
QString spelled(const OptionRule &rule)
{
    return QStringLiteral("--") + QLatin1String(rule.longName);
}

// A value the user typed, as an error message may show it: quoted, with what the terminal would
// take for a command escaped, and bytes that are not UTF-8 as the bytes they are.
QString shown(const QString &value)
{
    // What ShownName() gives is used as it stands when it already starts with the "$'" quoting;
    // anything else is wrapped in double quotes.
    const QString name = ShownName(value);
    return name.startsWith(QLatin1String("$'")) ? name : u'"' + name + u'"';
}

// Only the digits 0-9 count: toInt() would also take spaces, a sign and other scripts' digits.
std::optional<int> plainNumber(const QString &value, int digits)
{
    // The digit cap bounds the result: at most 9 digits gives 999999999, which fits in an int, so
    // the loop below cannot overflow.
    if (value.isEmpty() || value.size() > digits)
        return std::nullopt;
    int number = 0;
    for (const QChar c : value) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Leading zeros are accepted: "0042" with digits 4 gives 42, while "+4", " 4" and "4.0"
        // return nullopt.
        number = number * 10 + (c.unicode() - u'0');
    }
    return number;
}

// "2", "0.5", "1.25": seconds with up to three decimals, as milliseconds.
std::optional<int> decimalMilliseconds(const QString &value)
{
    // With no dot, the whole value is the seconds and the fraction is empty.
    const qsizetype dot = value.indexOf(u'.');
    const QString whole = dot < 0 ? value : value.left(dot);
    const QString fraction = dot < 0 ? QString() : value.mid(dot + 1);
    // A leading dot stands for zero seconds, so ".5" parses like "0.5"; an empty value without a
    // dot reaches plainNumber as empty and fails.
    const std::optional<int> seconds =
        plainNumber(whole.isEmpty() && dot == 0 ? QStringLiteral("0") : whole, 4);
    // Rejects more than three decimals ("1.2345") and a dot with no decimals ("2." or ".").
    if (!seconds || fraction.size() > 3 || (dot >= 0 && fraction.isEmpty()))
        return std::nullopt;
    const std::optional<int> thousandths =
        fraction.isEmpty() ? 0 : plainNumber(fraction.leftJustified(3, u'0'), 3);
    if (!thousandths)
        return std::nullopt;
    // Four digits of seconds at most: 9999 * 1000 + 999 still fits in an int, and callers set
    // their own ceiling.
    return *seconds * 1000 + *thousandths;
}

// Sets one option; else the error text when its value does not do.
Expected<void, QString> apply(const OptionRule &rule, const QString &value, BatchOptions &options)
{
    // Each case returns; a flag option ignores the value, which is empty because the caller only
    // fills it for options that take one.
    switch (rule.option) {
    case Option::Output:
        options.output = value;
        return {};
    case Option::Jobs: {
        const std::optional<int> jobs = plainNumber(value, 4);
        // Four digits allow up to 9999, so the upper bound of 1024 is checked here as well.
        if (!jobs || *jobs < 1 || *jobs > 1024)
            return Unexpected(
                QStringLiteral("--jobs wants a number from 1 to 1024, not %1").arg(shown(value)));
        options.jobs = *jobs;
        return {};
    }
    case Option::Level: {
        const std::optional<int> level = plainNumber(value, 2);
        // No check below zero is needed, since plainNumber only yields digits; two digits cap the
        // input at 99 before the check against 12.
        if (!level || *level > 12)
            return Unexpected(
                QStringLiteral("--level wants a number from 0 to 12, not %1").arg(shown(value)));
        options.level = *level;
        return {};
    }
    case Option::Report:
    case Option::Retry:
        if (value.isEmpty())
            return Unexpected(spelled(rule) + QStringLiteral(" wants a file name"));
        (rule.option == Option::Report ? options.reportFile : options.retryFile) = value;
        return {};
    case Option::Shard: {
        // A task run twice, by a requeue or a node lost, finds the first one's archives.
        if (value == QLatin1String("auto")) {
            // Nothing clears shardIndex or shardCount here, so "--shard 2/4 --shard auto" leaves
            // both set, which checkCombinations refuses.
            options.shardAuto = true;
            options.update = true;
            return {};
        }
        const qsizetype slash = value.indexOf(u'/');
        // With no slash, left(0) is empty and plainNumber fails; with one, "3/8" gives index 3
        // from "3" and count 8 from "8".
        const std::optional<int> index = plainNumber(value.left(slash < 0 ? 0 : slash), 9);
        const std::optional<int> count = plainNumber(value.mid(slash + 1), 9);
        // Index at least 1 and at most count also forces count to be at least 1, so "0/0" and
        // "5/4" are both refused; a later K/N replaces an earlier one.
        if (slash < 0 || !index || !count || *index < 1 || *index > *count)
            return Unexpected(
                QStringLiteral("--shard wants K/N with 1 <= K <= N, not %1").arg(shown(value)));
        options.shardIndex = *index;
        options.shardCount = *count;
        return {};
    }
    case Option::Shards: {
        const std::optional<int> count = plainNumber(value, 9);
        if (!count || *count < 1)
            return Unexpected(
                QStringLiteral("--shards wants a count of parts, not %1").arg(shown(value)));
        options.shards = *count;
        return {};
    }
    case Option::Summary:
        if (value.isEmpty())
            return Unexpected(QStringLiteral("--summary wants the folder of the parts' reports"));
        options.summaryFolder = value;
        return {};
    case Option::Extension: {
        // "csv", ".csv" and "*.csv" all mean the one the window's question means by "csv".
        QString extension = value;
        if (extension.startsWith(QLatin1String("*.")))
            extension.remove(0, 2);
        else if (extension.startsWith(u'.'))
            extension.remove(0, 1);
        // A value of "." or "*." is nothing once stripped, and is refused.
        if (extension.isEmpty())
            return Unexpected(
                QStringLiteral("--ext wants an extension (txt, doc, or * for every file)"));
        // Repeats are dropped while the first order is kept, so "--ext txt --ext .txt" leaves just
        // "txt".
        if (!options.extensions.contains(extension))
            options.extensions.append(extension);
        return {};
    }
    case Option::DryRun:
        options.dryRun = true;
        return {};
    case Option::Quiet:
        options.quiet = true;
        return {};
    case Option::Null:
        options.nulSeparated = true;
        return {};
    case Option::Verify:
        options.verify = true;
        return {};
    case Option::Move:
        options.move = true;
        // Move always turns verify on, whatever the order of the options, because no option ever
        // turns verify off.
        options.verify = true;
        return {};
    case Option::KeepTree:
        options.keepTree = true;
        return {};
    case Option::Update:
        options.update = true;
        return {};
    case Option::JunkPaths:
        options.junkPaths = true;
        return {};
    case Option::UniqueNames:
        options.uniqueNames = true;
        return {};
    case Option::NoClobber:
        options.noClobber = true;
        return {};
    case Option::Encrypt:
        options.encrypt = true;
        return {};
    case Option::PasswordFile:
        if (value.isEmpty())
            return Unexpected(QStringLiteral("--password-file wants a file name"));
        options.passwordFile = value;
        return {};
    case Option::PasswordFd: {
        // Any descriptor of up to 9 digits is taken, 0 included; whether it is open is not checked
        // here.
        const std::optional<int> fd = plainNumber(value, 9);
        if (!fd)
            return Unexpected(QStringLiteral("--password-fd wants a descriptor number, not %1")
                                  .arg(shown(value)));
        options.passwordFd = *fd;
        return {};
    }
    case Option::Watch:
        options.watch = true;
        return {};
    case Option::Settle: {
        const std::optional<int> milliseconds = decimalMilliseconds(value);
        // "3600" gives 3600000 ms and passes; "3600.001" gives 3600001 and is refused. "0" is
        // allowed.
        if (!milliseconds || *milliseconds > 3600 * 1000)
            return Unexpected(
                QStringLiteral("--settle wants seconds from 0 to 3600 (2, 0.5), not %1")
                    .arg(shown(value)));
        options.settleMilliseconds = *milliseconds;
        return {};
    }
    case Option::Rescan: {
        // Up to five digits; 0 is a valid value and is stored like any other count.
        const std::optional<int> minutes = plainNumber(value, 5);
        if (!minutes)
            return Unexpected(
                QStringLiteral("--rescan wants minutes (0: never), not %1").arg(shown(value)));
        options.rescanMinutes = *minutes;
        return {};
    }
    case Option::Ignore:
        if (value.isEmpty())
            return Unexpected(QStringLiteral("--ignore wants a name pattern (*.part)"));
        // Repeatable and appended as given, duplicates included.
        options.ignore.append(value);
        return {};
    case Option::Failed:
    case Option::Log:
        if (value.isEmpty())
            return Unexpected(spelled(rule) + (rule.option == Option::Failed
                                                   ? QStringLiteral(" wants a folder")
                                                   : QStringLiteral(" wants a file name")));
        (rule.option == Option::Failed ? options.failedFolder : options.logFile) = value;
        return {};
    case Option::Tries: {
        const std::optional<int> tries = plainNumber(value, 4);
        // Four digits with a minimum of 1, so "0" and "10000" are both refused.
        if (!tries || *tries < 1)
            return Unexpected(
                QStringLiteral("--tries wants a count from 1, not %1").arg(shown(value)));
        options.tries = *tries;
        return {};
    }
    case Option::Help:
        options.help = true;
        return {};
    case Option::Version:
        options.version = true;
        return {};
    }
    // Reached only for a value outside the enumerators, since every case above returns.
    return {};
}

// A watch runs for ever: a report that grows without end is no use, --log takes its place.
Expected<void, QString> checkWatch(const BatchOptions &options)
{
    // Without --watch, the options that only make sense with it are found by comparing with a
    // default BatchOptions; "--settle 2" or "--tries 3" without --watch therefore pass, as they
    // equal the defaults, while "--settle 3" fails.
    if (!options.watch) {
        const BatchOptions defaults;
        const bool watchOnly = !options.ignore.isEmpty() || !options.failedFolder.isEmpty() ||
                               !options.logFile.isEmpty() ||
                               options.settleMilliseconds != defaults.settleMilliseconds ||
                               options.rescanMinutes != defaults.rescanMinutes ||
                               options.tries != defaults.tries;
        if (watchOnly)
            return Unexpected(QStringLiteral(
                "--settle, --rescan, --ignore, --failed, --tries and --log go with --watch"));
        return {};
    }
    // The checks run in order and the first failure is the message shown.
    if (options.paths.isEmpty())
        return Unexpected(QStringLiteral("--watch wants the folders to watch"));
    if (options.paths.contains(QStringLiteral("-")))
        return Unexpected(QStringLiteral("--watch watches folders, not standard input"));
    // Only the presence of -o is tested, not the folder it names.
    if (!options.output)
        return Unexpected(QStringLiteral("--watch wants an output folder (-o DIR)"));
    if (!options.reportFile.isEmpty() || !options.retryFile.isEmpty() || options.dryRun ||
        options.shardAuto || options.shardCount > 0 || options.uniqueNames)
        return Unexpected(QStringLiteral("--watch writes no --report (--log FILE keeps its "
                                         "rows) and takes no --retry, --dry-run, --shard or "
                                         "--unique-names"));
    return {};
}

// The checks run in order and the first that fails is returned; the watch rules run last, so a
// conflict listed here is reported before any watch error.
Expected<void, QString> checkCombinations(const BatchOptions &options)
{
    if (!options.retryFile.isEmpty() && !options.paths.isEmpty())
        return Unexpected(
            QStringLiteral("--retry takes its rows from the report: give no PATH with it"));
    // A summary only reads the folder of parts' reports, so any source of rows or any part
    // selection conflicts with it.
    if (!options.summaryFolder.isEmpty() &&
        (!options.paths.isEmpty() || !options.reportFile.isEmpty() ||
         !options.retryFile.isEmpty() || options.shardAuto || options.shardCount > 0))
        return Unexpected(QStringLiteral("--summary DIR only reads the reports there: give it "
                                         "no PATH, --report, --retry or --shard"));
    // shards is set only by --shards, so any positive value means it was given.
    if (options.shards > 0 && !options.shardAuto)
        return Unexpected(QStringLiteral("--shards N goes with --shard auto"));
    // Both are set only when --shard was given once as auto and once as K/N.
    if (options.shardAuto && options.shardCount > 0)
        return Unexpected(QStringLiteral("give --shard once: K/N or auto"));
    if (!options.retryFile.isEmpty() && (options.shardCount > 0 || options.shardAuto))
        return Unexpected(
            QStringLiteral("--retry takes the rows of one report as they are: no --shard"));
    if (!options.retryFile.isEmpty() && options.keepTree)
        return Unexpected(
            QStringLiteral("--retry puts archives where the report says: no --keep-tree"));
    // Both know an archive as this file's own by an entry named with the file's folder path.
    if (options.junkPaths && (options.update || options.move))
        return Unexpected(
            QStringLiteral("--junk-paths stores names that --update and --move cannot tell "
                           "apart: use it without them"));
    // A retry encrypts when the run it finishes did, and asks for the password again.
    if ((!options.passwordFile.isEmpty() || options.passwordFd) && !options.encrypt &&
        options.retryFile.isEmpty())
        return Unexpected(QStringLiteral("--password-file and --password-fd go with --encrypt"));
    if (!options.passwordFile.isEmpty() && options.passwordFd)
        return Unexpected(
            QStringLiteral("give the password one way: --password-file or --password-fd"));
    // Comparing the optional with 0 is true only when it holds 0; an unset descriptor never
    // matches.
    if (options.passwordFd == 0 && options.paths.contains(QStringLiteral("-")))
        return Unexpected(QStringLiteral("--password-fd 0 and - would both read standard input"));
    // Its names are told apart by what stands at them, which only --no-clobber never replaces.
    if (options.uniqueNames && (!options.noClobber || !options.retryFile.isEmpty()))
        return Unexpected(QStringLiteral("--unique-names goes with --no-clobber, and not with "
                                         "--retry"));
    // Checked after the rules above, so --dry-run with both --report and --watch reports this
    // message and not the watch one.
    if (options.dryRun && !options.reportFile.isEmpty())
        return Unexpected(QStringLiteral("--dry-run writes nothing, not even a --report"));
    return checkWatch(options);
}

} // namespace

// Arguments are read left to right and options may stand between paths; after "--", every argument
// is a path. The whole line is parsed before checkCombinations sees the result.
Expected<BatchOptions, QString> ParseBatchArguments(const QStringList &arguments)
{
    BatchOptions options;
    bool onlyPaths = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &given = arguments[i];
        // An argument that is not UTF-8 comes as PathFromBytes gives it: its other bytes are
        // escape codes, so an option is still told by its ASCII and its value keeps its bytes.
        const QString &argument = given;
        // A lone "-" is a path meaning standard input, and so is anything that does not start with
        // "-".
        if (onlyPaths || argument == u'-' || !argument.startsWith(u'-')) {
            options.paths.append(given);
            continue;
        }
        if (argument == QLatin1String("--")) {
            onlyPaths = true;
            continue;
        }
        // The exact "--" was handled above, so anything else starting with "--" is a long option;
        // "--=x" gives an empty name, which no rule matches.
        if (argument.startsWith(QLatin1String("--"))) {
            const qsizetype equals = argument.indexOf(u'=');
            // For "--jobs=4", equals is 6, and mid(2, 4) gives "jobs"; with no "=", mid(2, -1)
            // takes the rest.
            const QStringView name = QStringView(argument).mid(2, equals < 0 ? -1 : equals - 2);
            const OptionRule *rule = findLong(name);
            if (!rule) {
                return Unexpected(
                    QStringLiteral("unknown option %1").arg(ShownName(argument.left(equals))));
            }
            QString value;
            if (rule->takesValue) {
                if (equals >= 0) {
                    value = argument.mid(equals + 1);
                } else if (i + 1 < arguments.size()) {
                    // The next argument is taken even if it starts with "-", so "--output -x" sets
                    // the output to "-x".
                    value = arguments[++i];
                } else {
                    return Unexpected(spelled(*rule) + QStringLiteral(" wants a value"));
                }
            } else if (equals >= 0) {
                // A flag given a value, such as "--quiet=1", is refused rather than ignored.
                return Unexpected(spelled(*rule) + QStringLiteral(" takes no value"));
            }
            if (auto applied = apply(*rule, value, options); !applied)
                return Unexpected(std::move(applied).error());
            continue;
        }
        // A bundle of short letters is applied one by one: "-nq" sets dryRun, then quiet.
        for (qsizetype at = 1; at < argument.size(); ++at) {
            const OptionRule *rule = findShort(argument[at]);
            if (!rule) {
                const qsizetype length =
                    argument[at].isHighSurrogate() && at + 1 < argument.size() ? 2 : 1;
                return Unexpected(QStringLiteral("unknown option %1")
                                      .arg(ShownName(u'-' + argument.mid(at, length))));
            }
            QString value;
            if (rule->takesValue) {
                if (at + 1 < argument.size()) {
                    // The rest of the bundle is the value: "-j4" gives "4", and "-jn" gives "n",
                    // which --jobs then refuses.
                    value = argument.mid(at + 1);
                } else if (i + 1 < arguments.size()) {
                    value = arguments[++i];
                } else {
                    return Unexpected(QStringLiteral("-%1 wants a value").arg(argument[at]));
                }
                // Jumps past the end of this argument, so the letters that served as the value are
                // not read as options.
                at = argument.size();
            }
            if (auto applied = apply(*rule, value, options); !applied)
                return Unexpected(std::move(applied).error());
        }
    }
    // Help and version skip the combination checks, so "--help" still works beside options that
    // clash.
    if (!options.help && !options.version) {
        if (auto combined = checkCombinations(options); !combined)
            return Unexpected(std::move(combined).error());
    }
    return options;
}

QStringList BatchOptionSpellings()
{
    QStringList spellings;
    // Each rule gives its short form before its long one, "-o" then "--output"; the 31 rules with
    // 8 short letters give 39 spellings.
    for (const OptionRule &rule : kOptions) {
        if (rule.shortName)
            spellings.append(QStringLiteral("-") + QLatin1Char(rule.shortName));
        spellings.append(spelled(rule));
    }
    return spellings;
}

QString BatchUsageLine()
{
    return QStringLiteral("usage: parcelwright-batch [OPTIONS] PATH...  (--help tells more)");
}

namespace {

// The status and its words, one entry per exit status in the generated list.
struct ExitStatusWords
{
    const char *status;
    const char *words;
};

// Generated from batch/exit-statuses.txt, which the manual page and the manual read too.
constexpr ExitStatusWords kExitStatuses[] = {
#include "batch/exitstatuses.inc"
};

// Each status with its words wrapped under it, as the options are.
QString exitStatusHelp()
{
    // Wrapping width; the indent of 8 matches "  " plus the status padded to 6, so continuation
    // lines line up under the first word.
    constexpr qsizetype kWidth = 78;
    const QString indent(8, u' ');
    QString help = QStringLiteral("Exit status:\n");
    for (const ExitStatusWords &entry : kExitStatuses) {
        // A width of -6 left-justifies the status in six columns: status "0" gives "  0     ", 8
        // characters.
        QString line = QStringLiteral("  %1").arg(QLatin1String(entry.status), -6);
        const QStringList words = QString::fromUtf8(entry.words).split(u' ', Qt::SkipEmptyParts);
        for (const QString &word : words) {
            // A line is broken only once it holds a word, so a word longer than 70 characters
            // stands alone on its line, past column 78.
            if (line.size() > indent.size() && line.size() + 1 + word.size() > kWidth) {
                help += line + u'\n';
                line = indent;
            }
            // No space goes in before the first word, because a padded line of exactly 8
            // characters is not longer than the indent.
            if (line.size() > indent.size())
                line += u' ';
            line += word;
        }
        help += line + u'\n';
    }
    return help;
}

} // namespace

// The option text ends with a blank line, and the exit statuses follow it, wrapped by
// exitStatusHelp().
QString BatchHelpText()
{
    return QStringLiteral(
               "usage: parcelwright-batch [OPTIONS] PATH...\n"
               "Packs each file into a zip archive of its own in the output folder\n"
               "(report.doc gives report.ZIP), as Parcelwright's \"Start Zipping\" does.\n"
               "\n"
               "PATH is a file, listed as given; a folder, which adds every file of its tree\n"
               "as dropping it onto Parcelwright's list does; or \"-\", which reads paths from\n"
               "standard input, one per line. Relative paths are taken from the current folder.\n"
               "A path met and not listed (unreadable folder, path too long, FIFO, socket or\n"
               "device) is skipped with a line naming it and why. Names need not be UTF-8.\n"
               "\n"
               "  -o, --output DIR   output folder (default: the one Parcelwright's window\n"
               "                     shows under \"Save Results To This Folder\")\n"
               "      --ext EXT      walk folders as \"Add All Files In Folder\" does with the\n"
               "                     answer EXT: txt, .txt or *.txt takes *.txt, * takes\n"
               "                     every file; given again, files of either extension\n"
               "  -0, --null         paths on standard input end with NUL (find -print0)\n"
               "  -j, --jobs N       archives built at once (default: one per core)\n"
               "  -l, --level 0-12   compression level (default: the zip library's, 6;\n"
               "                     0 stores; 10-12 are slower and smaller)\n"
               "  -n, --dry-run      print \"source -> archive\" for every row, marking rows\n"
               "                     whose archive a later row replaces and rows refused\n"
               "                     because the archive would be a listed file; write nothing\n"
               "      --report FILE  write a JSON report of every row and the totals\n"
               "                     (\"-\": standard output), kept up to date in FILE.journal,\n"
               "                     which is locked while the run goes\n"
               "      --report DIR/  a folder (the name ends in / or it is one): each part\n"
               "                     writes its own report there, report-K-of-N.json\n"
               "      --retry FILE   run again the rows that did not get their archive in\n"
               "                     such a report; with --report FILE the report is updated\n"
               "      --shard K/N    take only part K of N of the list; rows that share an\n"
               "                     archive always fall in the same part\n"
               "      --shard auto   take the part from the engine that started the task: a\n"
               "                     Slurm array job, a Kubernetes Indexed Job, a Cloud Run\n"
               "                     job or GNU parallel; implies --update, so a task run\n"
               "                     twice rebuilds nothing\n"
               "      --shards N     with --shard auto: the count of parts, for the engines\n"
               "                     that do not tell it (Kubernetes, GNU parallel)\n"
               "      --summary DIR  add up the parts' reports in DIR: rows written, failed\n"
               "                     and kept, parts that never reported or reported twice\n"
               "      --verify       read each new archive back (entry, size, CRC) before it\n"
               "                     replaces anything; one that does not verify fails its row\n"
               "      --move         remove each source once its archive is written, verified\n"
               "                     and on disk, the source is unchanged since it was read and\n"
               "                     the removal is in the journal; a source whose archive a\n"
               "                     later row writes stays; another file's archive is never\n"
               "                     replaced\n"
               "      --keep-tree    archives of files found under a folder argument go to the\n"
               "                     same folder below the output (src/a/r.doc -> OUT/a/r.ZIP)\n"
               "      --update       leave rows whose archive is newer than the source and\n"
               "                     holds just its name and size (\"up to date\")\n"
               "      --junk-paths   store each file under its own name (report.doc), not its\n"
               "                     folder path from the root (home/me/report.doc)\n"
               "      --no-clobber   never replace a file at an archive's path: the row is left\n"
               "                     \"already there\"; a listed file that is its own archive\n"
               "                     (x.ZIP) is no row\n"
               "      --unique-names with --no-clobber: a file whose archive name another file\n"
               "                     of the run takes, or a file not its archive holds, is\n"
               "                     zipped as r.pdf.ZIP (the whole name); made for the file\n"
               "                     managers' action\n"
               "      --encrypt      encrypt every archive's entry with AES-256; the password\n"
               "                     is asked for twice on the terminal, without echo\n"
               "      --password-file FILE  ... or is the first line of FILE, which only its\n"
               "                     owner, you or root, may read or change (chmod 600)\n"
               "      --password-fd N       ... or the first line read from descriptor N\n"
               "                     (never an argument or a variable: ps would show it)\n"
               "      --watch        the PATHs are folders (spools): zip each file that comes\n"
               "                     into them, until SIGTERM or Ctrl-C, with the options\n"
               "                     above; with --keep-tree their subfolders too, new ones\n"
               "                     included. A file is taken once it was closed after\n"
               "                     writing or moved in, then stood unchanged for --settle\n"
               "                     and nobody holds it open for writing; *.part, *.tmp,\n"
               "                     *.crdownload, ~$* and hidden names (.x.swp) are left\n"
               "                     alone. Needs -o; writes no --report (see --log)\n"
               "      --settle SECONDS  with --watch: how long a file must stand unchanged\n"
               "                     (default 2; 0.5 is half a second)\n"
               "      --rescan MINUTES  with --watch: look through the folders this often for\n"
               "                     what no event told (default 10; 0: only at start and\n"
               "                     when the event queue overflowed)\n"
               "      --ignore GLOB  with --watch: leave files of such names alone too\n"
               "                     (repeatable, e.g. --ignore '*.partial')\n"
               "      --failed DIR   with --watch: move a file there once it failed --tries\n"
               "                     times; retries wait 1 s, 2 s, 4 s ... up to an hour\n"
               "      --tries N      with --watch: failures before --failed takes it (default 3)\n"
               "      --log FILE     with --watch: append one JSON line per row as it ends (a\n"
               "                     report's row and its time); reopened on SIGHUP\n"
               "  -q, --quiet        print failures and skipped paths only\n"
               "  -h, --help         show this help\n"
               "  -V, --version      show the version\n"
               "\n"
               "Examples:\n"
               "  parcelwright-batch --verify -o /srv/out /data      # read every archive back\n"
               "  parcelwright-batch --move -o /srv/out /data/spool  # zip, then remove the files\n"
               "  parcelwright-batch --keep-tree -o /srv/out /data   # /data/a/r.doc -> a/r.ZIP\n"
               "  parcelwright-batch --update -o /srv/out /data      # rebuild only what changed\n"
               "  parcelwright-batch --encrypt --password-file ~/.config/zip-password \\\n"
               "                     -o /srv/out /data               # AES-256, file mode 600\n"
               "  parcelwright-batch --watch --move --failed /srv/failed \\\n"
               "                     --log /var/log/pw.log -o /srv/out /srv/spool  # a spool\n"
               "\n") +
           exitStatusHelp();
}

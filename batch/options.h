// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_OPTIONS_H
#define PARCELWRIGHT_BATCH_OPTIONS_H

#include "platform/base/expected.h"

#include <QString>
#include <QStringList>
#include <optional>

// What the command line of parcelwright-batch asks for.
struct BatchOptions
{
    QStringList paths; // as given; "-" stands for standard input
    std::optional<QString> output;
    QStringList extensions; // --ext, each once, without "*." or "."; none: every file of a folder
    int jobs = 0;           // 0: one per core
    std::optional<int> level;
    bool dryRun = false;
    bool quiet = false;
    bool nulSeparated = false;
    bool verify = false;   // each new archive is read back before it replaces anything
    bool move = false;     // remove each source once its archive stands verified; sets verify
    bool keepTree = false; // rows found under a folder argument keep their folder below the output
    bool update = false;   // rows whose archive already holds them are left as they are
    QString reportFile;    // "-": standard output
    QString retryFile;
    int shardIndex = 0; // 1-based; 0 with shardCount 0: the whole list
    int shardCount = 0;
    bool shardAuto = false; // --shard auto: the part comes from the engine that started the task
    int shards = 0;         // --shards N: the count for the engines that do not tell it
    QString shardSource;    // where an engine's part came from, once taken
    QString summaryFolder;  // --summary DIR: the parts' reports there added up, and nothing else
    bool help = false;
    bool version = false;

    bool junkPaths = false;   // each entry is the file's own name, not its folder path
    bool uniqueNames = false; // two files never share an archive name (the file managers' action)
    bool noClobber = false;   // a file at an archive's path is left as it is, never replaced

    bool encrypt = false; // every entry AES-256 encrypted
    QString passwordFile; // the password's first line; else --password-fd, else asked
    std::optional<int> passwordFd;

    // --watch: the paths are folders whose files are zipped as they arrive, until a stop signal.
    bool watch = false;
    int settleMilliseconds = 2000; // a file unchanged this long after its close is complete
    int rescanMinutes = 10;        // a full scan this often; 0: only at start and after overflow
    QStringList ignore;            // --ignore: name globs left alone, besides the writers' own
    QString failedFolder;          // --failed: where a file goes after `tries` failures
    int tries = 3;
    QString logFile; // --log: one JSON line per row as it ends
};

// GNU-style: "-j4", "-j 4", "--jobs=4", "--jobs 4", bundled flags ("-nq"),
// and "--" before paths that begin with "-". Else why the arguments are not usable.
Expected<BatchOptions, QString> ParseBatchArguments(const QStringList &arguments);

// Every spelling the parser takes, "-o" and "--output" alike: what --help, the bash completion
// and the man page must each list.
QStringList BatchOptionSpellings();

QString BatchUsageLine();
QString BatchHelpText();

#endif

#ifndef PARCELWRIGHT_BATCHMOVE_H
#define PARCELWRIGHT_BATCHMOVE_H

#include <QString>

#include <sys/types.h>

#include <ctime>

// A source as the build found it: compared again right before --move removes it.
struct SourceState
{
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const SourceState &other) const;
};

SourceState SourceStateOf(const QString &path);

struct MoveOutcome
{
    bool removed = false;
    QString note;        // "removed", or "kept: " and why
    bool failed = false; // kept although nothing in the list asked for it
};

// Removes a source whose archive was written and verified: only when it is still the file the
// build read (same file, size and time to the nanosecond), and only once the archive and its
// folders up to output are on disk. By its exact path; nothing else is touched.
MoveOutcome RemoveMovedSource(const QString &source, const SourceState &read,
                              const QString &archive, const QString &output);

#endif

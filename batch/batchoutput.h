#ifndef PARCELWRIGHT_BATCHOUTPUT_H
#define PARCELWRIGHT_BATCHOUTPUT_H

#include <QString>

// Creates the folders of relative (a/deep) below output that are missing, with the mode the
// umask leaves. "" on success; else which folder could not be made, and why.
QString MakeFoldersBelow(const QString &output, const QString &relative);

// Puts the archive and every folder from its own up to output on disk, so that a source removed
// after it can never be gone while its archive is not. "" on success; else what failed.
QString SyncArchive(const QString &archive, const QString &output);

// --update: "" when the archive exists, is newer than the source and holds exactly one entry, the
// source's as it would be stored, of the source's size; else why the row is built again.
QString WhyNotUpToDate(const QString &source, const QString &archive);

#endif

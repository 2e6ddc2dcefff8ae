// SPDX-License-Identifier: MIT
// What the zip32 tests share: a message collector, one-call builds, and archives read back by
// clients that no one here wrote (unzip, Python's zipfile).
#ifndef PARCELWRIGHT_ZIP32TESTSUPPORT_H
#define PARCELWRIGHT_ZIP32TESTSUPPORT_H

#include "zip32/zip32.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Everything the message callback saw on this thread.
struct MessageLog
{
    QByteArray text;
    QList<QByteArray> messages; // the non-empty ones, one by one
    int heartbeats = 0;
    bool buffersWellFormed = true; // zero after the text, length within the buffer
    std::function<void()> onHeartbeat;
    int passwordCalls = 0;
    int commentCalls = 0;
};
MessageLog &messageLog();

struct BuildOptions
{
    bool ignorePath = false;
    unsigned char level = 0;
    QByteArray root = "/";
    bool noReplace = false;
    std::optional<ZipStanding> replaceOnly = std::nullopt;
};

// ZpInit, ZpSetOptions and ZpArchive as the program calls them; clears the log first.
int buildArchive(const QString &archive, const QStringList &files,
                 const BuildOptions &options = {});

// ZpSyncFolder as a run calls it, with this thread's log; a null folder is passed as null.
int syncFolder(const QByteArray &folder);

struct Checked
{
    bool ok = false;
    QString error;
    // name, size, compressSize, crc, dateTime, mode, dosAttributes, utf8, method, flags,
    // createVersion, createSystem, extractVersion, sha256
    QJsonArray entries;
};
// Reads every entry in full, so zipfile checks each CRC.
Checked readWithZipfile(const QString &archive, bool hashContent = true);
// The size of zlib's raw deflate stream of a file, made as libzip makes it; -1 on failure.
qint64 zlibDeflateSize(const QString &file, int level);
// Exit code of `unzip -tqq`, with its output on failure.
int unzipTest(const QString &archive, QByteArray *output = nullptr);
// 7-Zip's test of every entry (7zz, from Debian's 7zip): 0 when it reads them all.
int sevenZipTest(const QString &archive, QByteArray *output = nullptr);

// 7-Zip's test of every entry, with this password given (-p), so that it never waits for one.
int sevenZipTestWithPassword(const QString &archive, const QByteArray &password,
                             QByteArray *output = nullptr);
// Every entry opened by libzip with this password (which checks it) and its content read in full
// by bsdtar: libzip 1.7.3 takes the 0 in the headers of an AE-2 entry of 20 bytes or more for
// its CRC and fails its read at the end.
struct Decrypted
{
    bool ok = false;
    QString error;
    QMap<QString, QByteArray> content; // by entry name
    QList<int> encryption;             // libzip's method of each entry, in order
};
Decrypted readEncrypted(const QString &archive, const QByteArray &password);

QByteArray sha256OfFile(const QString &path);
void writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);
// Mixed text and noise that compresses, but not to nothing.
QByteArray mixedContent(qint64 size, quint32 seed = 1);
QByteArray randomContent(qint64 size, quint32 seed = 2);
time_t localTime(int year, int month, int day, int hour, int minute, int second);
bool setModificationTime(const QString &path, time_t time);
QStringList folderEntries(const QString &folder);
QString helperPath();
// The memory a process holds locked (VmLck), in KiB; 0: this process. -1 when it cannot tell.
qint64 lockedKiB(qint64 pid = 0);
// Why a killed process's core would not land in its working folder here (a pipe or a path in
// core_pattern), for a test that looks for it there; empty when it would.
QString CoresGoElsewhere();

#endif

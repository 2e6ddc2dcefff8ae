// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_CODEMODULE_H
#define PARCELWRIGHT_CODEMODULE_H

#include <QString>
#include <QStringList>

// The one caller of the zip library. What the library reported during the
// most recent build on this thread, for GetLastMessage.
QString &ZipMessages();

// Builds one archive with the library's three calls and returns the result
// of the last one: 0 when the archive was written. A build short of memory
// outside the library fails as one inside it does, with its message.
int ZipWithLibrary(int count, const QString &archivePath, const QStringList &names, bool ignorePath,
                   bool recurseFolders, bool updatingZip, const QString &rootDirectory);

// Flushes the archives written into folder to disk (ZpSyncFolder); 0 when
// they are safe, else the library's result with its message in ZipMessages.
int SyncFolderWithLibrary(const QString &folder);

// The library's callbacks, as the window passes them.
extern "C" int ReceiveZipMessage(char *buffer, unsigned long length);
extern "C" int AnswerZipPassword(char *password, int size, const char *prompt, const char *name);
extern "C" char *ProvideZipComment(char *buffer);

#endif

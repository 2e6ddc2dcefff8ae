// SPDX-License-Identifier: MIT
#include "codemodule.h"

#include "archivebuild.h"
#include "pathbytes.h"
#include "zip32.h"

#include <cstring>
#include <new>
#include <vector>

QString &ZipMessages()
{
    // Per thread, so builds on several threads keep their reports apart.
    thread_local QString messages;
    // Cleared at the start of every build and sync, appended to by ReceiveZipMessage in between.
    return messages;
}

extern "C" int ReceiveZipMessage(char *buffer, unsigned long length)
{
    if (!buffer)
        return 0;
    // Nothing may unwind into the library: a text that finds no memory is lost, and the
    // build's result still tells.
    try {
        // The text is cut at its first NUL or after last + 1 bytes, so the library's stated length
        // never makes the read run past the message buffer's size.
        const unsigned long last = std::min<unsigned long>(length, ZIP_MESSAGE_BUFFER_SIZE - 1);
        const size_t size = strnlen(buffer, last + 1);
        ZipMessages().append(QString::fromLocal8Bit(buffer, qsizetype(size)));
    } catch (...) {
    }
    return 0;
}

extern "C" int AnswerZipPassword(char *, int, const char *, const char *)
{
    // Answers every password prompt with 1 and leaves the password buffer untouched.
    return 1;
}

extern "C" char *ProvideZipComment(char *buffer)
{
    // The comment buffer goes back unchanged.
    return buffer;
}

int ZipWithLibrary(int count, const QString &archivePath, const QStringList &names, bool ignorePath,
                   bool recurseFolders, bool updatingZip, const QString &rootDirectory)
{
    ZipMessages().clear();
    try {
        ArchiveRequest request;
        request.archive = archivePath;
        // Only the first count names reach the library; MakeZipFile passes the whole list.
        request.files = names.mid(0, count);
        request.rootDirectory = rootDirectory;
        request.ignorePath = ignorePath;
        request.recurseFolders = recurseFolders;
        request.updatingZip = updatingZip;
        return BuildArchive(request, ReceiveZipMessage);
    } catch (const std::bad_alloc &) {
        // Building this message allocates too, so its own failure is swallowed and the call still
        // returns ZIP_ERR_MEMORY.
        try {
            ZipMessages() = QStringLiteral("zip error: not enough memory to zip ") +
                            (names.isEmpty() ? archivePath : names.first()) + u'\n';
        } catch (...) {
        }
        return ZIP_ERR_MEMORY;
    }
}

int SyncFolderWithLibrary(const QString &folder)
{
    ZipMessages().clear();
    // ZpInit must receive the callbacks before ZpSyncFolder, so its messages land in ZipMessages;
    // the encoded path lives until the call returns.
    const ZipCallbacks callbacks{ReceiveZipMessage, AnswerZipPassword, ProvideZipComment, nullptr};
    ZpInit(&callbacks);
    return ZpSyncFolder(EncodePath(folder).constData());
}

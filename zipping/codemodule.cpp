// SPDX-License-Identifier: MIT
#include "codemodule.h"

#include "windowsystem.h"
#include "zip32.h"

#include <QFile>
#include <cstring>
#include <new>
#include <vector>

QString &ZipMessages()
{
    // Per thread, so builds on several threads keep their reports apart.
    thread_local QString messages;
    return messages;
}

extern "C" int ReceiveZipMessage(char *buffer, unsigned long length)
{
    if (!buffer)
        return 0;
    // Nothing may unwind into the library: a text that finds no memory is lost, and the
    // build's result still tells.
    try {
        const unsigned long last = std::min<unsigned long>(length, ZIP_MESSAGE_BUFFER_SIZE - 1);
        const size_t size = strnlen(buffer, last + 1);
        const QString text = QString::fromLocal8Bit(buffer, qsizetype(size));
        YieldToWindowSystem();
        if (text.contains(u'.'))
            YieldToWindowSystem();
        ZipMessages().append(text);
        YieldToWindowSystem();
    } catch (...) {
    }
    return 0;
}

extern "C" int AnswerZipPassword(char *, int, const char *, const char *)
{
    return 1;
}

extern "C" char *ProvideZipComment(char *buffer)
{
    return buffer;
}

namespace {

int zipWithLibrary(int count, const QString &archivePath, const QStringList &names, bool ignorePath,
                   bool recurseFolders, bool updatingZip, const QString &rootDirectory)
{
    const ZipCallbacks callbacks{ReceiveZipMessage, AnswerZipPassword, ProvideZipComment, nullptr};
    ZipOptions options;
    std::memset(&options, 0, sizeof options);
    options.flags[ZIP_FLAG_IGNORE_PATH] = ignorePath ? 1 : 0;
    options.flags[ZIP_FLAG_RECURSE] = recurseFolders ? 1 : 0;
    options.flags[ZIP_FLAG_UPDATE] = updatingZip ? 1 : 0;
    const QByteArray root = QFile::encodeName(rootDirectory.toUpper());
    options.rootDirectory = root.constData();

    std::vector<QByteArray> encoded;
    encoded.reserve(size_t(names.size()));
    ZipNameList list;
    std::memset(&list, 0, sizeof list);
    for (qsizetype i = 0; i < names.size() && i < ZIP_NAME_SLOTS; ++i) {
        encoded.push_back(QFile::encodeName(names[i]));
        list.names[i] = encoded.back().constData();
    }
    const QByteArray path = QFile::encodeName(archivePath);

    ZpInit(&callbacks);
    ZpSetOptions(&options);
    return ZpArchive(count, path.constData(), &list);
}

} // namespace

int ZipWithLibrary(int count, const QString &archivePath, const QStringList &names, bool ignorePath,
                   bool recurseFolders, bool updatingZip, const QString &rootDirectory)
{
    ZipMessages().clear();
    try {
        return zipWithLibrary(count, archivePath, names, ignorePath, recurseFolders, updatingZip,
                              rootDirectory);
    } catch (const std::bad_alloc &) {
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
    const ZipCallbacks callbacks{ReceiveZipMessage, AnswerZipPassword, ProvideZipComment, nullptr};
    ZpInit(&callbacks);
    return ZpSyncFolder(QFile::encodeName(folder).constData());
}

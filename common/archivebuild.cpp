// SPDX-License-Identifier: MIT
#include "archivebuild.h"

#include "pathbytes.h"

#include <QFile>

#include <cstring>
#include <vector>

namespace {

// Used when the request has no password. It returns 1 and writes nothing, as passwordForBuild does
// when it refuses.
extern "C" int noPasswordForBuild(char *, int, const char *, const char *)
{
    return 1;
}

// The comment callback hands the library's buffer back unchanged.
extern "C" char *commentAsItIs(char *buffer)
{
    return buffer;
}

// The library asks on the thread that builds, so the build's password is that thread's.
thread_local const char *t_password = nullptr;

// Copies this thread's password, NUL included, into the library's buffer. It returns 1 when no
// password is set, the buffer is null or empty, or the password does not fit with its NUL: size 8
// takes at most 7 characters.
extern "C" int passwordForBuild(char *password, int size, const char *, const char *)
{
    if (!t_password || !password || size <= 0)
        return 1;
    const size_t length = std::strlen(t_password);
    if (length >= size_t(size))
        return 1;
    std::memcpy(password, t_password, length + 1);
    return 0;
}

} // namespace

int BuildArchive(const ArchiveRequest &request, ZipMessageCallback message,
                 ZipArchivedFile *archived)
{
    // The password callback is chosen by whether the request carries a password. Encryption is set
    // to match below.
    const ZipCallbacks callbacks{message, request.password ? passwordForBuild : noPasswordForBuild,
                                 commentAsItIs, nullptr};
    ZipOptions options;
    // Zeroed, so every flag and field not set below is 0.
    std::memset(&options, 0, sizeof options);
    // The level is passed as a digit character: 9 gives '9'. No level gives 0, which leaves the
    // library's default.
    options.level = request.level ? static_cast<unsigned char>('0' + *request.level) : 0;
    options.flags[ZIP_FLAG_IGNORE_PATH] = request.ignorePath ? 1 : 0;
    options.flags[ZIP_FLAG_RECURSE] = request.recurseFolders ? 1 : 0;
    options.flags[ZIP_FLAG_UPDATE] = request.updatingZip ? 1 : 0;
    options.flags[ZIP_FLAG_TEST] = request.verify ? 1 : 0;
    options.flags[ZIP_FLAG_NO_REPLACE] = request.noReplace ? 1 : 0;
    options.flags[ZIP_FLAG_ENCRYPT] = request.password ? 1 : 0;
    // The zip list hands its root over upper-cased, as it always has.
    const QByteArray root = EncodePath(request.rootDirectory.toUpper());
    // root must outlive ZpArchive; it lives until this function returns.
    options.rootDirectory = root.constData();
    options.replaceOnly = request.replaceOnly ? &*request.replaceOnly : nullptr;

    // encoded holds the bytes that names points into until the build ends. The vector's size is
    // reserved up front.
    std::vector<QByteArray> encoded;
    encoded.reserve(size_t(request.files.size()));
    ZipNameList names;
    std::memset(&names, 0, sizeof names);
    for (qsizetype i = 0; i < request.files.size() && i < ZIP_NAME_SLOTS; ++i) {
        encoded.push_back(EncodePath(request.files[i]));
        names.names[i] = encoded.back().constData();
    }
    const QByteArray path = EncodePath(request.archive);

    ZpInit(&callbacks);
    ZpSetOptions(&options);
    // Set only around ZpArchive on this thread, and cleared after, so a later build on the thread
    // never sees this password.
    t_password = request.password;
    const int result = ZpArchive(int32_t(request.files.size()), path.constData(), &names);
    t_password = nullptr;
    // The archived file is read back only when the caller asked for it.
    if (archived)
        ZpArchivedFile(archived);
    return result;
}

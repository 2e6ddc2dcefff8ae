// SPDX-License-Identifier: MIT
#include "platform/directorylisting.h"

#include "platform/pathbytes.h"
#include "platform/systemfailure.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

DirectoryListing::DirectoryListing(const QString &folder)
{
    const QByteArray native = EncodePath(folder);
    m_dir = native.isEmpty() ? nullptr : ::opendir(native.constData());
    if (!m_dir)
        throw SystemFailure(native.isEmpty() ? ENOENT : errno);
}

DirectoryListing::~DirectoryListing()
{
    ::closedir(m_dir);
}

bool DirectoryListing::next()
{
    errno = 0;
    m_entry = ::readdir(m_dir);
    if (m_entry)
        return true;
    if (errno != 0)
        throw SystemFailure(errno);
    return false;
}

const char *DirectoryListing::nativeName() const
{
    return m_entry->d_name;
}

QString DirectoryListing::name() const
{
    return DecodePath(m_entry->d_name);
}

bool DirectoryListing::mayBeFolder() const
{
    const unsigned char type = m_entry->d_type;
    return type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
}

std::optional<FileIdentity> DirectoryListing::folderIdentity() const
{
    if (!mayBeFolder())
        return std::nullopt;
    struct stat info;
    if (::fstatat(::dirfd(m_dir), m_entry->d_name, &info, 0) != 0) {
        // A link that leads nowhere, or round in a circle, is just no folder.
        if (errno == ENOENT || errno == ELOOP)
            return std::nullopt;
        throw SystemFailure(errno);
    }
    if (!S_ISDIR(info.st_mode))
        return std::nullopt;
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

bool DirectoryListing::isExistingFile() const
{
    // The listing's own word on the entry's kind is enough for a plain file; a link, or a file
    // system that does not say, takes one look.
    if (m_entry->d_type == DT_REG)
        return true;
    return m_entry->d_type != DT_DIR && ProbeExistingFileAt(::dirfd(m_dir), m_entry->d_name);
}

int DirectoryListing::folderFd() const
{
    return ::dirfd(m_dir);
}

// SPDX-License-Identifier: MIT
// Where libzip writes a new archive: a file of our own in the archive's folder, put in place over
// the archive only once it is complete.
#ifndef PARCELWRIGHT_ZIP32_TARGET_H
#define PARCELWRIGHT_ZIP32_TARGET_H

#include "zip32/zip32.h"

#include <zip.h>

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zip32 {

class Build;

// The write side of libzip's archive source. libzip is told the archive does not exist yet, so it
// never opens or reads an archive already at the path: every build starts a new one. What it
// writes goes to an unnamed file (O_TMPFILE) in the archive's folder, which a crash, a kill -9 or
// a power cut takes with it; where the file system has none, to a short hidden name of our own,
// created exclusively. publish() puts the file in place; anything else leaves the folder as it
// was, with nothing of ours in it.
class ArchiveTarget
{
public:
    ArchiveTarget(Build &build, std::string archivePath);
    ~ArchiveTarget();
    ArchiveTarget(const ArchiveTarget &) = delete;
    ArchiveTarget &operator=(const ArchiveTarget &) = delete;

    // A libzip source writing here, for zip_open_from_source; null with error set. libzip owns
    // the source; this object must outlive the archive opened on it.
    zip_source_t *makeSource(zip_error_t *error);

    // After zip_close: the archive libzip finished, opened read-only from the file not yet in
    // place; null when it cannot be read back.
    zip_t *openWritten() const;
    // After zip_close: the descriptor of that file, which stays the target's; -1 before.
    int writtenDescriptor() const { return m_finished ? m_fd : -1; }

    // Puts the finished archive at its path in one rename: synced to disk first when it replaces
    // an archive, which keeps its permissions. With replace false only a link puts it there,
    // which fails on any name already taken (ZIP_ERR_EXISTS). With only set, it replaces only
    // that file, or takes an empty name, else fails with ZIP_ERR_CONFLICT. False after recording
    // the failure in the build.
    bool publish(bool replace = true, const ZipStanding *only = nullptr);
    // After publish(): the file now at the archive's path, as it was put there.
    const struct stat &published() const { return m_published; }

private:
    static zip_int64_t callback(void *state, void *data, zip_uint64_t length,
                                zip_source_cmd_t command);
    zip_int64_t dispatch(void *data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t beginWrite();
    zip_int64_t write(const void *data, zip_uint64_t length);
    zip_int64_t seekWrite(void *data, zip_uint64_t length);
    zip_int64_t fail(int zipError, int systemError = 0);
    bool flush();
    bool openFolder();
    bool createNamed();
    bool linkTo(const std::string &name);
    bool linkUnnamed();
    bool publishBesideNothing(int takenResult = ZIP_ERR_EXISTS);
    bool replaceOnly(const ZipStanding &only);
    bool failTaken(const struct stat &standing);
    bool failSystem(int result, int libzipError);
    void notePublished();
    void discard();

    Build &m_build;
    std::string m_archivePath;
    std::string m_folder;
    std::string m_name;
    int m_folderFd = -1;
    int m_fd = -1;
    // The name the file has in the folder while it is ours; empty while it has none.
    std::string m_temporaryName;
    bool m_finished = false;
    struct stat m_published
    {
    };

    std::vector<uint8_t> m_buffer;
    uint64_t m_bufferAt = 0;
    uint64_t m_position = 0;
    uint64_t m_size = 0;
    zip_error_t m_error;
};

// The lock a build that replaces only a known file holds around its look and its rename, on the
// folder itself: a handle for unlockFolder, or -1 when the folder cannot be opened.
int lockFolder(const std::string &folder);
void unlockFolder(int handle);
int openFolderForLock(const std::string &folder);
void lockFolderAt(int fd);
void unlockFolderAt(int fd);

// Whether a build writes its archive as an unnamed file first: yes. The test fixtures link a
// definition of their own that can say no, to run the hidden-name path some file systems need.
bool unnamedTemporaryFiles();

} // namespace zip32

#endif

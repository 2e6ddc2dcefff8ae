// SPDX-License-Identifier: MIT
// Parcelwright's zip library: one archive per call, written through libzip. This C face serves
// callers that need one (the library's own tests); the programs use the archiver of archiver.h.
#ifndef PARCELWRIGHT_ZIP32_ZIP32_H
#define PARCELWRIGHT_ZIP32_ZIP32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZIP_MESSAGE_BUFFER_SIZE 4097
#define ZIP_NAME_SLOTS 100
#define ZIP_OPTION_FLAGS 27
#define ZIP_PASSWORD_SIZE 1024 // the password callback's buffer, its zero included

// Indexes into ZipOptions.flags (byte offset / 4).
enum {
    // offset 4: 1 encrypts every entry with AES-256 (the WinZip AE-2 layout 7-Zip and most
    // archivers read), with the password the password callback writes once per build into a
    // buffer of ZIP_PASSWORD_SIZE bytes the library holds in locked memory, left out of core
    // dumps and cleared when the build ends. The callback returns 0 with a non-empty,
    // zero-terminated password written; anything else fails the build with ZIP_ERR_PASSWORD.
    // With ZIP_FLAG_TEST the read-back decrypts with the same password, and every entry must be
    // encrypted so.
    ZIP_FLAG_ENCRYPT = 1,
    ZIP_FLAG_IGNORE_PATH = 12, // offset 48: store the file name only
    // offset 80: 1 reads the new archive back before the build reports success; every listed
    // file must be in it under its entry name with its size and CRC-32, and decompress to that
    // CRC, before it is put in place. One that does not verify fails the build with
    // ZIP_ERR_VERIFY and a message naming the archive and what was wrong, and replaces nothing.
    ZIP_FLAG_TEST = 20,
    // offset 88: 1 never replaces a file at the archive's path: the archive takes its name only
    // where nothing stands, in one step that cannot replace what appears meanwhile, and a build
    // that finds the name taken fails with ZIP_ERR_EXISTS, leaving that file as it was.
    ZIP_FLAG_NO_REPLACE = 22
};

// Message callback: buffer holds a zero-terminated text of `length` bytes
// (at most ZIP_MESSAGE_BUFFER_SIZE - 1). An empty text is a heartbeat sent
// while a large file is compressed, so the caller may keep its window alive.
typedef int (*ZipMessageCallback)(char *buffer, unsigned long length);
typedef int (*ZipPasswordCallback)(char *password, int size, const char *prompt, const char *name);
typedef char *(*ZipCommentCallback)(char *buffer);

typedef struct ZipCallbacks
{
    ZipMessageCallback message;
    ZipPasswordCallback password;
    ZipCommentCallback comment;
    void *service; // unused, null
} ZipCallbacks;

// A file as it stood at a path when a caller looked: what a build may replace there.
typedef struct ZipStanding
{
    int32_t exists; // 0: nothing stood there; the rest is unused
    uint64_t device;
    uint64_t inode;
    uint64_t size;
    int64_t changedSeconds; // st_ctim
    int64_t changedNanoseconds;
} ZipStanding;

typedef struct ZipOptions
{
    int32_t flags[ZIP_OPTION_FLAGS];
    // 0 selects the default level 6; '0'..'9' select that level ('0' stores);
    // 1..12 are taken as levels too (10..12: libdeflate's slow, smaller levels, 9 where
    // libzip deflates with zlib).
    unsigned char level;
    unsigned char reserved[3];
    const char *tempPath;      // unused, null
    const char *rootDirectory; // entry names are paths below it
    // Null: the archive replaces whatever stands at its path. Set: only that very file (same
    // device, inode, size and change time, looked at without following a link, at the moment of
    // the rename), or, when it says nothing stood there, only an empty name; anything else
    // fails the build with ZIP_ERR_CONFLICT and leaves that file as it is. The look and the
    // rename are one step for every build of this library on this host that sets it.
    const ZipStanding *replaceOnly;
} ZipOptions;

typedef struct ZipNameList
{
    const char *names[ZIP_NAME_SLOTS];
} ZipNameList;

// Results of ZpArchive; ZIP_OK is the only success.
enum ZipResult {
    ZIP_OK = 0,
    ZIP_ERR_ARGUMENTS = 1,         // no names, null path, too many names
    ZIP_ERR_OPEN_SOURCE = 2,       // a listed file is missing or cannot be read
    ZIP_ERR_NOT_REGULAR = 3,       // a listed path is a folder, FIFO, socket or device
    ZIP_ERR_SOURCE_CHANGED = 4,    // size or time moved while it was read: the entry would be torn
    ZIP_ERR_SOURCE_IS_ARCHIVE = 5, // the archive would overwrite a listed file
    ZIP_ERR_CREATE = 6,            // the archive cannot be created (folder not writable, ...)
    ZIP_ERR_WRITE = 7,             // writing or finishing the archive failed (no room, ...)
    ZIP_ERR_UNSUPPORTED_SIZE = 8,  // no longer returned: 4,294,967,295 bytes are stored too
    ZIP_ERR_ABORTED = 9,
    ZIP_ERR_MEMORY = 10, // not enough memory for a listed file's build
    ZIP_ERR_INTERNAL = 11,
    ZIP_ERR_DUPLICATE_NAME = 12, // two listed files would get the same entry name
    ZIP_ERR_READ_SOURCE = 13,    // a listed file opened but reading it failed
    ZIP_ERR_SYNC = 14,           // ZpSyncFolder: the folder's archives could not be flushed to disk
    ZIP_ERR_VERIFY = 15,         // ZIP_FLAG_TEST: the new archive did not read back as written
    ZIP_ERR_EXISTS = 16,         // ZIP_FLAG_NO_REPLACE: a file stands at the archive's path
    ZIP_ERR_PASSWORD = 17,       // ZIP_FLAG_ENCRYPT: no password, or no locked memory to keep it
    ZIP_ERR_CONFLICT = 18,       // replaceOnly: another writer's file stands at the archive's path
    ZIP_ERR_SETTING = 19         // SOURCE_DATE_EPOCH is set, but to no number of seconds
};

// The three calls of one build. Callbacks and options are kept per thread,
// so threads building archives at once do not disturb one another.
int ZpInit(const ZipCallbacks *callbacks);
int ZpSetOptions(const ZipOptions *options);
int ZpArchive(int32_t count, const char *archivePath, const ZipNameList *names);

// The file the last successful ZpArchive on this thread put at the archive's path, as it stood
// then, so a caller can tell later whether the path still leads to that very file (a linked
// folder can make two archive paths one). All zero after a build that failed.
typedef struct ZipArchivedFile
{
    uint64_t device;
    uint64_t inode;
    uint64_t size;
    // Its modification time: an inode number freed by a replaced archive can serve a new file.
    int64_t modifiedSeconds;
    int64_t modifiedNanoseconds;
    // The CRC-32 of what the build read of its first listed file, which an encrypted entry's
    // headers do not give away; crcKnown is 0 after a failed build.
    uint32_t crc;
    int32_t crcKnown;
} ZipArchivedFile;
int ZpArchivedFile(ZipArchivedFile *file);

// The entry name a build with this rootDirectory gives the listed path: the path below root,
// "/" separators, no "." or ".." parts. ZIP_OK with name set (zero-terminated), or
// ZIP_ERR_ARGUMENTS when the path has no name to store or size is too small for it.
int ZpEntryName(const char *path, const char *root, char *name, size_t size);

// What stands at an archive path, looked at without decompressing anything (what --update and
// --move decide on): ZIP_OK when it is a regular file, a sound zip archive of exactly one entry,
// whose name and uncompressed size are set; else ZIP_ERR_VERIFY with why not in why.
enum ZipEncryption {
    ZIP_ENCRYPTION_NONE = 0,
    ZIP_ENCRYPTION_AES_256 = 1, // what ZIP_FLAG_ENCRYPT writes
    ZIP_ENCRYPTION_OTHER = 2    // the weak traditional kind, or AES with a shorter key
};
typedef struct ZipSoleEntry
{
    char name[ZIP_MESSAGE_BUFFER_SIZE];
    uint64_t size;
    int32_t encryption; // a ZipEncryption
    uint32_t crc;       // the CRC-32 of the content as its header says: 0 when encrypted
} ZipSoleEntry;
int ZpLookAtArchive(const char *archivePath, ZipSoleEntry *entry, char *why, size_t whySize);

// Whether password opens the encrypted archive at archivePath, tried on its first encrypted
// entry's password check, which costs one key derivation and decrypts nothing: ZIP_OK when it
// passes (a wrong password passes once in 65,536 tries: this catches a mistake, it is no proof);
// ZIP_ERR_PASSWORD when it does not; ZIP_ERR_VERIFY, with why, when there is nothing to try it
// on (no regular file, no zip archive, no encrypted entry).
int ZpCheckPassword(const char *archivePath, const char *password, char *why, size_t whySize);

// Holds the lock that every build with replaceOnly takes around its look at an archive path and
// its rename, for the folder of archivePath: while it is held, no such build on this host puts
// an archive into that folder. A handle for ZpUnlockFolder, or -1 when the folder cannot be
// opened (nothing is held then).
int ZpLockFolderOf(const char *archivePath);
void ZpUnlockFolder(int handle);
// The same lock on a descriptor of the folder the caller keeps (ZpOpenFolderOf opens one, -1 when
// it cannot), for a caller that takes it many times; a descriptor serves one thread at a time.
int ZpOpenFolderOf(const char *archivePath);
void ZpLockFolderAt(int folderFd);
void ZpUnlockFolderAt(int folderFd);

// The CRC-32 and length of what the open file fd holds now, read from its start (the
// descriptor's offset is left alone): ZIP_OK, or ZIP_ERR_READ_SOURCE with why.
int ZpCrcOfDescriptor(int fd, uint32_t *crc, uint64_t *size, char *why, size_t whySize);

// Makes every archive this process wrote into folder safe from a crash or power cut: flushes
// the new archives put there since the folder's last flush (an archive that replaced one was
// flushed before its rename), and the folder itself, and nothing of other programs'. A run
// calls it once per output folder it wrote into, after its last archive and before it reports
// success; ZIP_ERR_SYNC (with its message through the callback ZpInit set on this thread) means
// archives there may not be on disk.
int ZpSyncFolder(const char *folder);

// The processors this process may run on, which a large file's chunks are spread over: the
// number of builds a caller may want at once.
int ZpUsableCores(void);

// Memory for a secret such as a password: whole pages of their own, locked (mlock) so they are
// never swapped out, and left out of core dumps (MADV_DONTDUMP). Null, with why set, when the
// pages cannot be had or locked. ZpFreeSecret clears them before it gives them back.
void *ZpAllocateSecret(size_t size, char *why, size_t whySize);
void ZpFreeSecret(void *secret, size_t size);

// Asks every build under way, on any thread, to stop as soon as it can; the
// stopped builds return ZIP_ERR_ABORTED and leave nothing behind. Safe to
// call from a signal handler. ZpResetAbort() lets later builds run again.
void ZpAbort(void);
void ZpResetAbort(void);

#ifdef __cplusplus
}
#endif

#endif

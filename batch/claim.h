// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_CLAIM_H
#define PARCELWRIGHT_BATCH_CLAIM_H

#include "platform/base/expected.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <optional>

// --move's hold on a source from before it is read until it is removed: an exclusive advisory
// lock, so that two runs on this host never zip and remove one file at once, and a read lease,
// which the kernel breaks as soon as anyone on this host opens the file for writing. Where no
// lease can be had (another owner's file) or other machines may write the file (a shared file
// system, whose writers a lease here does not see), the content is read again and compared with
// what was zipped right before the removal.
class SourceClaim
{
public:
    enum class State {
        Held,           // locked, and leased when the file system allows
        HeldByAnother,  // another run holds it: it is not zipped now
        OpenForWriting, // someone has it open for writing: zipped, but it stays
        NotOpened,      // it could not be opened; the build will say why
    };

    explicit SourceClaim(const QString &source);
    ~SourceClaim();
    SourceClaim(const SourceClaim &) = delete;
    SourceClaim &operator=(const SourceClaim &) = delete;

    State state() const { return m_state; }
    // Whether only its content, read again, can tell a write since it was claimed.
    bool comparesContent() const { return !m_leased || m_shared; }
    // The file the claim holds is the one at the path now, as a look at it found it.
    bool holds(quint64 device, quint64 inode) const;
    // Where comparesContent(): source, opened afresh (a share revalidates what it caches on
    // an open) and still the file held, has the CRC-32 of what was zipped, which must be known
    // and, for content that is not empty, not 0. Else why it stays.
    Expected<void, QString> contentUnchanged(const QString &source,
                                             std::optional<uint32_t> zippedCrc) const;
    // Nobody on this host opened it for writing since it was leased. Else why it stays.
    Expected<void, QString> notOpenedForWriting() const;
    // After the removal: whether a writer opened it right as it went, which the lease tells.
    bool writerCameDuringRemoval() const;

private:
    int m_fd = -1;
    State m_state = State::NotOpened;
    bool m_leased = false;
    bool m_shared = false;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

// True when path opens as a regular file now: an open asks the file system itself, where a look
// at a shared folder's cached attributes can show a file that another host removed seconds ago.
bool OpensAsRegularFile(const QString &path);

#endif

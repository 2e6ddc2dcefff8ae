// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_FOLDERCLAIM_H
#define PARCELWRIGHT_BATCH_FOLDERCLAIM_H

#include "platform/base/expected.h"

#include <QByteArray>
#include <QString>

#include <memory>

// --move into a folder that other machines share. Locks taken here do not reach them, and what
// is looked at there can lag seconds behind what they did, so runs into one such folder take
// turns: each holds a claim file in it for its life, made by one exclusive create, which the
// file server decides once for every host. Parts of one split (--shard K/N) claim apart, since
// they never share an archive.
class OutputFolderClaim
{
public:
    // part: "" for a whole run, else "K-of-N". run: the run's name, kept in the claim. Why not,
    // for the user, when another run holds it or it cannot be made. A claim whose run was on
    // this machine and is gone (a kill -9) is taken over.
    static Expected<std::unique_ptr<OutputFolderClaim>, QString>
    take(const QString &folder, const QString &part, const QString &run);
    // Removes the claim by its exact name, while that still names this claim.
    ~OutputFolderClaim();
    OutputFolderClaim(const OutputFolderClaim &) = delete;
    OutputFolderClaim &operator=(const OutputFolderClaim &) = delete;

    const QString &path() const { return m_path; }

private:
    OutputFolderClaim(QString path, int folderFd, QByteArray name, int fd, QByteArray content);

    QString m_path;
    int m_folderFd = -1;
    QByteArray m_name;
    int m_fd = -1;
    QByteArray m_content;
};

#endif

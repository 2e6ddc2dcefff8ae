// SPDX-License-Identifier: MIT
// The password of an encrypted run: never an argument or a variable, where ps, /proc and the
// shell's history would show it.
#ifndef PARCELWRIGHT_BATCH_PASSWORD_H
#define PARCELWRIGHT_BATCH_PASSWORD_H

#include "platform/base/expected.h"
#include "zip32/secret.h"

#include <QString>

#include <memory>
#include <optional>

struct PasswordSource
{
    QString file;          // --password-file: its first line
    std::optional<int> fd; // --password-fd: the first line read from it
    // Neither: asked for twice on the controlling terminal, without echo.
    QString terminal = QStringLiteral("/dev/tty");
};

// Held in locked pages left out of core dumps, with the whole process made undumpable while it
// is held (libzip and OpenSSL keep copies of their own for a build), and cleared when it goes.
class BatchPassword
{
public:
    // Why not, for the user, when there is none to be had; *stopped when a stop signal came
    // while the terminal was asked.
    static Expected<std::unique_ptr<BatchPassword>, QString> obtain(const PasswordSource &source,
                                                                    bool *stopped = nullptr);
    ~BatchPassword();
    BatchPassword(const BatchPassword &) = delete;
    BatchPassword &operator=(const BatchPassword &) = delete;

    // Zero-terminated, non-empty, shorter than the zip library's buffer.
    const char *text() const { return m_text->data(); }

private:
    BatchPassword() = default;

    std::unique_ptr<zip32::Secret> m_text;
    int m_wasDumpable = 1;
};

// Refused with the reason and the command that mends it when group or others may read or change
// the file, or it belongs to another user than the caller or root, or it cannot be looked at.
Expected<void, QString> CheckPasswordFileIsSafe(const QString &file);

#endif

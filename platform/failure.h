// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_PLATFORM_FAILURE_H
#define PARCELWRIGHT_PLATFORM_FAILURE_H

#include <QString>
#include <exception>

// A statement that cannot do its work throws this; the error report of the
// procedure that ran it shows the description as it comes.
class Failure : public std::exception
{
public:
    explicit Failure(QString description)
        : m_description(std::move(description)), m_bytes(m_description.toLocal8Bit())
    {}

    // The platform's words for errno, as the C library gives them.
    static Failure fromErrno(int error);

    const QString &description() const noexcept { return m_description; }
    const char *what() const noexcept override { return m_bytes.constData(); }

private:
    QString m_description;
    QByteArray m_bytes;
};

// ErrnoText's words for errno, as a QString.
QString SystemErrorText(int error);

// The description of any exception caught by a catch (...) handler.
QString describeCurrentException();

#endif

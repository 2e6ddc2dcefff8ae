// SPDX-License-Identifier: MIT
#include "batch/watchnotify.h"

#include "platform/base/errnotext.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

Expected<void, QString> NotifyServiceManager(const QByteArray &state)
{
    const char *socketName = std::getenv("NOTIFY_SOCKET");
    // An unset or empty NOTIFY_SOCKET means no service manager listens, so this is success.
    if (!socketName || !*socketName)
        return {};
    const QByteArray name(socketName);
    const auto failed = [&](int error) {
        return Unexpected(QStringLiteral("cannot tell the service manager %1 through %2: %3")
                              .arg(QString::fromLatin1(state), QString::fromLocal8Bit(name),
                                   QString::fromStdString(ErrnoText(error))));
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Only absolute paths or '@' names are taken. The size check leaves at least one zeroed byte
    // after a path for its terminating NUL.
    if ((name[0] != '/' && name[0] != '@') || size_t(name.size()) >= sizeof address.sun_path)
        return failed(EINVAL);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // An abstract socket name starts with a NUL byte in place of the '@'.
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    // For a path, the length counts its trailing NUL. An abstract name is not NUL-terminated:
    // "@notify" (7 bytes) gives offset + 7.
    const socklen_t length =
        socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()) + (name[0] == '@' ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failed(errno);
    // MSG_NOSIGNAL keeps a missing reader from raising SIGPIPE.
    const ssize_t sent = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr *>(&address), length);
    // errno is saved before close, which could change it.
    const int error = errno;
    ::close(fd);
    // A partial send is reported with EMSGSIZE, since sendto set no errno for it.
    if (sent != ssize_t(state.size()))
        return failed(sent < 0 ? error : EMSGSIZE);
    return {};
}

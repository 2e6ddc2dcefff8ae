// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_WATCHNOTIFY_H
#define PARCELWRIGHT_BATCH_WATCHNOTIFY_H

#include "platform/base/expected.h"

#include <QByteArray>
#include <QString>

// Tells the service manager that started us (Type=notify) a state such as "READY=1": one
// datagram to the unix socket NOTIFY_SOCKET names, abstract when it begins with '@'. Nothing
// when the variable is not set; else why it could not be told.
Expected<void, QString> NotifyServiceManager(const QByteArray &state);

#endif

// SPDX-License-Identifier: MIT
#include "common/folderpicker.h"

#include "platform/dialogs.h"

QString PickFolder(Dialogs &dialogs, const QString &title, const QString &startFolder)
{
    QString folder = dialogs.browseForFolder(title, startFolder);
    // A lone "/" is kept; "/home/a//" becomes "/home/a".
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

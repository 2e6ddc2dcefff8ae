// SPDX-License-Identifier: MIT
// tst_addfolder_helper FOLDER...
// Walks the folders in a process of its own, so a test can run the walk as an
// unprivileged user: prints the resulting folder list, one a line, then each
// error report as "report: " and its text with line breaks as "|".
#include "common/errorreport.h"
#include "filelist/addfolder.h"
#include "platform/scripteddialogs.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QStringList folders;
    for (int i = 1; i < argc; ++i)
        folders.append(QFile::decodeName(argv[i]));
    ScriptedDialogs dialogs;
    ErrorReport report(dialogs, QStringLiteral("help@example.org"));
    AppendSubfolders(folders, true, report);
    for (const QString &folder : folders)
        std::printf("%s\n", QFile::encodeName(folder).constData());
    for (QString text : dialogs.messageTexts())
        std::printf("report: %s\n",
                    text.replace(u'\r', u'|').replace(u'\n', u'|').toUtf8().constData());
    return 0;
}

// SPDX-License-Identifier: MIT
// tst_settingsstore_helper STORE OPERATION...
// Runs a sequence of store operations in one process of its own, so a test
// can run it as an unprivileged user and see what each later operation meets
// after an earlier one failed. OPERATION is "read:KEY" or "write:KEY=VALUE";
// each prints one line: "value: " and the text read, "written", or "failed: "
// and the failure's description.
#include "common/settingsstore.h"
#include "platform/failure.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tst_settingsstore_helper STORE OPERATION...\n");
        return 2;
    }
    SettingsStore store(QFile::decodeName(argv[1]));
    for (int i = 2; i < argc; ++i) {
        const QString operation = QString::fromUtf8(argv[i]);
        QString line;
        try {
            if (operation.startsWith(QStringLiteral("read:"))) {
                line = QStringLiteral("value: ") +
                       store.read(operation.mid(5), QStringLiteral("(default)"));
            } else if (operation.startsWith(QStringLiteral("write:"))) {
                const qsizetype equals = operation.indexOf(u'=');
                store.write(operation.mid(6, equals - 6), operation.mid(equals + 1));
                line = QStringLiteral("written");
            } else {
                std::fprintf(stderr, "unknown operation %s\n", argv[i]);
                return 2;
            }
        } catch (const Failure &failure) {
            line = QStringLiteral("failed: ") + failure.description();
        }
        std::printf("%s\n", line.toUtf8().constData());
    }
    return 0;
}

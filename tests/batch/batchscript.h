// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCHSCRIPT_H
#define PARCELWRIGHT_BATCHSCRIPT_H

#include <QByteArray>
#include <QProcess>
#include <QString>

// What a script that runs the batch printed, and how it ended.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// A bash script run in folder, with $B the program and $T the folder: the only way to hand the
// batch bytes that are not UTF-8, or to set up what it meets with the shell's own tools.
inline Run runScript(const QString &folder, const QString &script)
{
    QProcess shell;
    shell.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("B"),
                       qEnvironmentVariable("PW_BIN_DIR") + QStringLiteral("/parcelwright-batch"));
    environment.insert(QStringLiteral("T"), folder);
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    Run run;
    if (!shell.waitForFinished(300000)) {
        shell.kill();
        shell.waitForFinished();
        return run;
    }
    run.out = shell.readAllStandardOutput();
    run.err = shell.readAllStandardError();
    if (shell.exitStatus() == QProcess::NormalExit)
        run.exitCode = shell.exitCode();
    return run;
}

inline QString describe(const Run &run)
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3")
        .arg(run.exitCode)
        .arg(QString::fromUtf8(run.out), QString::fromUtf8(run.err));
}

#endif

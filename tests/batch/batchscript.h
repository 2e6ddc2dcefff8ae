// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCHSCRIPT_H
#define PARCELWRIGHT_BATCHSCRIPT_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// What the batch, or a script that runs it, printed, and how it ended.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline QString batchProgram()
{
    return qEnvironmentVariable("PW_BIN_DIR") + QStringLiteral("/parcelwright-batch");
}

// A process that does not end in time is killed and reported with exit code -1, as is a crash.
inline Run finishedRun(QProcess &process)
{
    Run run;
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

// The batch itself with these arguments, input on its standard input, in workingFolder.
inline Run runBatch(const QStringList &arguments, const QByteArray &input = QByteArray(),
                    const QString &workingFolder = QString())
{
    QProcess process;
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(batchProgram(), arguments);
    if (!process.waitForStarted())
        return Run();
    process.write(input);
    process.closeWriteChannel();
    return finishedRun(process);
}

// A bash script run in folder, with $B the program, $T the folder and $1... the arguments: the
// only way to hand the batch bytes that are not UTF-8, or to set up what it meets with the
// shell's own tools. Standard input is empty; "setsid -w" in the script leaves the program
// without a controlling terminal, whatever runs the tests.
inline Run runScript(const QString &folder, const QString &script,
                     const QStringList &arguments = QStringList())
{
    QProcess shell;
    shell.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("B"), batchProgram());
    environment.insert(QStringLiteral("T"), folder);
    shell.setProcessEnvironment(environment);
    shell.setStandardInputFile(QProcess::nullDevice());
    shell.start(QStringLiteral("bash"),
                QStringList{QStringLiteral("-c"), script, QStringLiteral("bash")} + arguments);
    return finishedRun(shell);
}

inline QString describe(const Run &run)
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3")
        .arg(run.exitCode)
        .arg(QString::fromUtf8(run.out), QString::fromUtf8(run.err));
}

#endif

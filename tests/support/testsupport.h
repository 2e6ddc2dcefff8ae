// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_TESTSUPPORT_H
#define PARCELWRIGHT_TESTSUPPORT_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A fresh configuration folder for the duration of one test: the settings
// file lives there and nowhere else.
class TempConfig
{
public:
    TempConfig();
    ~TempConfig();
    QString folder() const { return m_dir.path(); }
    QString settingsPath() const { return m_dir.path() + QStringLiteral("/Corvanta.ini"); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious;
};

// Trees of real files for the tests that walk, list or zip them. Paths are
// made and removed by their bytes (EncodePath), so names need not be UTF-8.
class TempTree
{
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;
    QString path() const { return m_dir.path(); }
    QString path(const QString &relative) const;
    // Creates the file (and its folders) with the given content; returns its path.
    QString file(const QString &relative, const QByteArray &content = QByteArray());
    QString folder(const QString &relative);
    // Runs chmod on a path below the tree.
    void setMode(const QString &relative, int mode);

private:
    QTemporaryDir m_dir;
};

// Reads the archive of one entry with Python's zipfile, unzip and 7-Zip
// (tests/support/check_entry_name.py): "" when each finds exactly these name
// bytes, the UTF-8 flag only on a UTF-8 name, and this content; else what differs.
QString CheckEntryName(const QByteArray &archive, const QByteArray &name,
                       const QByteArray &content);

// True when the process runs as root, where file modes do not deny access.
bool runningAsRoot();

// Runs a program and returns its exit code; output goes to *output.
int runProgram(const QString &program, const QStringList &arguments, QString *output = nullptr,
               int timeoutMs = 60000);

#endif

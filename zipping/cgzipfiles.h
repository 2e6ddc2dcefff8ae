// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_CGZIPFILES_H
#define PARCELWRIGHT_CGZIPFILES_H

#include "archivenames.h"
#include "failure.h"

#include <QString>
#include <QStringList>
#include <functional>

// A numbered error raised to the caller, with the place that raised it.
class RaisedError : public Failure
{
public:
    RaisedError(quint32 number, QString source, QString description)
        : Failure(std::move(description)), m_number(number), m_source(std::move(source))
    {}
    quint32 number() const { return m_number; }
    const QString &source() const { return m_source; }

private:
    quint32 m_number;
    QString m_source;
};

// The list of files and the settings of one archive. One object serves
// exactly one archive.
class CGZipFiles
{
public:
    static constexpr quint32 kAlreadyInList = 0x800407D1;
    static constexpr quint32 kNotInList = 0x800407D2;
    static constexpr quint32 kSubscriptOutOfRange = 9;

    // outputFolder gives the output folder field's text at the moment of the build.
    explicit CGZipFiles(std::function<QString()> outputFolder);

    bool RecurseFolders() const { return m_recurseFolders == 1; }
    void setRecurseFolders(bool value) { m_recurseFolders = value ? 1 : 0; }
    QString ZipFileName() const { return m_zipFileName; }
    void setZipFileName(const QString &value) { m_zipFileName = value; }
    bool Encrypted() const { return m_encrypted == 1; }
    void setEncrypted(bool value) { m_encrypted = value ? 1 : 0; }
    bool IncludeSystemFiles() const { return m_includeSystemFiles == 1; }
    void setIncludeSystemFiles(bool value) { m_includeSystemFiles = value ? 1 : 0; }
    int ZipFileCount() const { return int(m_files.size()) - 1; }
    QString RootDirectory() const { return m_rootDirectory; }
    void setRootDirectory(const QString &value) { m_rootDirectory = value; }
    bool UpdatingZip() const { return m_updatingZip == 1; }
    void setUpdatingZip(bool value) { m_updatingZip = value ? 1 : 0; }
    bool IgnorePath() const { return m_ignorePath == 1; }
    void setIgnorePath(bool value) { m_ignorePath = value ? 1 : 0; }

    void AddFile(const QString &fileName);
    void RemoveFile(const QString &fileName);
    int MakeZipFile();
    QString GetLastMessage() const;

    // The names to be archived, placeholder excluded, in the order of adding.
    QStringList files() const { return m_files.mid(1); }

private:
    qsizetype find(const QString &key) const;

    QStringList m_files;
    int m_recurseFolders = 0;
    QString m_zipFileName;
    int m_encrypted = 0;
    int m_includeSystemFiles = 0;
    QString m_rootDirectory = QStringLiteral("/");
    int m_ignorePath = 0;
    int m_updatingZip = 0;
    std::function<QString()> m_outputFolder;
};

#endif

// SPDX-License-Identifier: MIT
#include "cgzipfiles.h"

#include "codemodule.h"
#include "globals.h"
#include "zip32.h"

namespace {
// The first entry of m_files is this placeholder, never a file to archive, so files() and
// ZipFileCount() both skip index 0.
const QString kPlaceholder = QStringLiteral("querty");
}

CGZipFiles::CGZipFiles(std::function<QString()> outputFolder)
    : m_files{kPlaceholder}, m_outputFolder(std::move(outputFolder))
{}

qsizetype CGZipFiles::find(const QString &key) const
{
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        // Names match case-insensitively, so adding "a.TXT" after "A.txt" throws kAlreadyInList,
        // and RemoveFile of either spelling removes the stored one.
        if (m_files[i].compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    // A miss gives -1, which is why AddFile and RemoveFile test the sign rather than a specific
    // index.
    return -1;
}

void CGZipFiles::AddFile(const QString &fileName)
{
    if (find(fileName) >= 0)
        throw RaisedError(kAlreadyInList, QStringLiteral("CGZip::AddFile"),
                          QStringLiteral("File is already in Zip List"));
    m_files.append(fileName);
}

void CGZipFiles::RemoveFile(const QString &fileName)
{
    const qsizetype at = find(fileName);
    if (at < 0)
        throw RaisedError(kNotInList, QStringLiteral("CGZip::RemoveFile"),
                          QStringLiteral("File is not in Zip List"));
    m_files.removeAt(at);
}

int CGZipFiles::MakeZipFile()
{
    try {
        const QStringList names = files();
        if (names.size() > ZIP_NAME_SLOTS)
            throw RaisedError(kSubscriptOutOfRange, QString(),
                              QStringLiteral("Subscript out of range"));
        // The stored name is replaced by the full archive path in the folder read at this moment,
        // so ZipFileName() afterwards returns that path, as ZipFolder relies on.
        m_zipFileName = ArchivePath(m_outputFolder ? m_outputFolder() : QString(), m_zipFileName);
        return ZipWithLibrary(int(names.size()), m_zipFileName, names, IgnorePath(),
                              RecurseFolders(), UpdatingZip(), m_rootDirectory);
    } catch (const RaisedError &error) {
        // RaisedError derives from Failure, so it must be caught first; its number and text
        // survive and only the source changes, while any other Failure becomes number 0.
        throw RaisedError(error.number(), QStringLiteral("CGZipFiles::MakeZipFile"),
                          error.description());
    } catch (const Failure &failure) {
        throw RaisedError(0, QStringLiteral("CGZipFiles::MakeZipFile"), failure.description());
    }
}

QString CGZipFiles::GetLastMessage() const
{
    return ZipMessages();
}

// SPDX-License-Identifier: MIT
#include "zip32testsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace {

// Marks the log as not well formed if length is not below ZIP_MESSAGE_BUFFER_SIZE, the byte at
// length is not the terminating zero, or a zero comes earlier. A zero length counts as a heartbeat
// and runs onHeartbeat if one is set; any other message goes both into the joined text and into
// the list as a separate entry.
int collectMessage(char *buffer, unsigned long length)
{
    MessageLog &log = messageLog();
    if (length >= ZIP_MESSAGE_BUFFER_SIZE || buffer[length] != '\0' || qstrlen(buffer) != length)
        log.buffersWellFormed = false;
    if (length == 0) {
        ++log.heartbeats;
        if (log.onHeartbeat)
            log.onHeartbeat();
    } else {
        log.text.append(buffer, qsizetype(length));
        log.messages.append(QByteArray(buffer, qsizetype(length)));
    }
    return 0;
}

// Counts each password request and always declines by returning 1.
int countPassword(char *, int, const char *, const char *)
{
    ++messageLog().passwordCalls;
    return 1;
}

// Counts each comment request and hands its buffer back unchanged.
char *countComment(char *buffer)
{
    ++messageLog().commentCalls;
    return buffer;
}

// Run by readWithZipfile through python3 -c. It prints each entry's header fields as JSON: the
// Unix mode from the top 16 bits of external_attr, the DOS attributes from its low byte, and the
// UTF-8 name flag 0x800. It reads every entry to the end, which makes zipfile check each CRC.
// sha256 is the digest of no data unless the second argument is '1'.
const char *kZipfileReader = R"(
import sys, json, zipfile, hashlib
path, hash_content = sys.argv[1], sys.argv[2] == '1'
out = []
with zipfile.ZipFile(path) as z:
    for i in z.infolist():
        h = hashlib.sha256()
        with z.open(i) as f:
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                if hash_content:
                    h.update(chunk)
        out.append(dict(name=i.filename, size=i.file_size, compressSize=i.compress_size,
                        crc=i.CRC, dateTime=list(i.date_time), mode=i.external_attr >> 16,
                        dosAttributes=i.external_attr & 0xff,
                        utf8=bool(i.flag_bits & 0x800), method=i.compress_type,
                        flags=i.flag_bits, createVersion=i.create_version,
                        createSystem=i.create_system, extractVersion=i.extract_version,
                        sha256=h.hexdigest()))
print(json.dumps(out))
)";

// Debian's own interpreter starts in a fraction of the time a version manager's shim takes.
QString pythonPath()
{
    // Chosen once per process; /usr/bin/python3 is checked on the first call only, with plain
    // python3 from PATH otherwise.
    static const QString interpreter =
        QFileInfo::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    return interpreter;
}

} // namespace

MessageLog &messageLog()
{
    // thread_local gives each thread its own log; a callback records into the log of the thread
    // that runs it.
    thread_local MessageLog log;
    return log;
}

namespace {

// Clears the text, the messages and the heartbeat count, and resets the well-formed flag; the
// password and comment counts and onHeartbeat are kept.
void clearLog()
{
    MessageLog &log = messageLog();
    log.text.clear();
    log.messages.clear();
    log.heartbeats = 0;
    log.buffersWellFormed = true;
}

} // namespace

int syncFolder(const QByteArray &folder)
{
    clearLog();
    ZipCallbacks callbacks{collectMessage, countPassword, countComment, nullptr};
    ZpInit(&callbacks);
    // A null folder passes nullptr, while an empty but non-null one passes an empty string.
    return ZpSyncFolder(folder.isNull() ? nullptr : folder.constData());
}

int buildArchive(const QString &archive, const QStringList &files, const BuildOptions &options)
{
    clearLog();

    QList<QByteArray> encoded;
    for (const QString &file : files)
        encoded.append(QFile::encodeName(file));
    ZipNameList names{};
    // At most ZIP_NAME_SLOTS names go into the list; the list points into encoded, so encoded must
    // outlive ZpArchive.
    for (int i = 0; i < encoded.size() && i < ZIP_NAME_SLOTS; ++i)
        names.names[i] = encoded[i].constData();

    ZipCallbacks callbacks{collectMessage, countPassword, countComment, nullptr};
    ZipOptions zipOptions{};
    zipOptions.flags[ZIP_FLAG_IGNORE_PATH] = options.ignorePath ? 1 : 0;
    zipOptions.flags[ZIP_FLAG_NO_REPLACE] = options.noReplace ? 1 : 0;
    zipOptions.level = options.level;
    zipOptions.rootDirectory = options.root.constData();
    // replaceOnly is passed as a pointer to the value inside options when it is set, and as null
    // otherwise.
    zipOptions.replaceOnly = options.replaceOnly ? &*options.replaceOnly : nullptr;
    ZpInit(&callbacks);
    ZpSetOptions(&zipOptions);
    const QByteArray archiveName = QFile::encodeName(archive);
    return ZpArchive(int32_t(encoded.size()), archiveName.constData(), &names);
}

// Waits with no timeout. If Python fails to finish or exits nonzero, ok stays false and error
// holds its stderr; otherwise entries is the JSON array the script printed.
Checked readWithZipfile(const QString &archive, bool hashContent)
{
    QProcess python;
    python.start(pythonPath(), {"-c", kZipfileReader, archive, hashContent ? "1" : "0"});
    Checked checked;
    if (!python.waitForFinished(-1) || python.exitCode() != 0) {
        checked.error = QString::fromUtf8(python.readAllStandardError());
        return checked;
    }
    checked.entries = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    checked.ok = true;
    return checked;
}

// Gives the size Python's zlib produces for the file at that level, or -1 if Python fails.
qint64 zlibDeflateSize(const QString &file, int level)
{
    // libzip's deflate: raw stream, 32 KiB window, memory level 9.
    const char *script = R"(
import sys, zlib
data = open(sys.argv[1], 'rb').read()
z = zlib.compressobj(int(sys.argv[2]), zlib.DEFLATED, -15, 9)
print(len(z.compress(data) + z.flush()))
)";
    QProcess python;
    python.start(pythonPath(), {"-c", script, file, QString::number(level)});
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return -1;
    return python.readAllStandardOutput().trimmed().toLongLong();
}

// -tqq tests quietly. Returns unzip's exit code, or -1 if it did not finish; output gets stdout
// and stderr merged.
int unzipTest(const QString &archive, QByteArray *output)
{
    QProcess unzip;
    unzip.setProcessChannelMode(QProcess::MergedChannels);
    unzip.start("unzip", {"-tqq", archive});
    if (!unzip.waitForFinished(-1))
        return -1;
    if (output)
        *output = unzip.readAll();
    return unzip.exitCode();
}

// Also gives -1 if 7zz crashed, since its exit code means nothing then.
int sevenZipTest(const QString &archive, QByteArray *output)
{
    QProcess sevenZip;
    sevenZip.setProcessChannelMode(QProcess::MergedChannels);
    sevenZip.start("7zz", {"t", "-bd", archive});
    if (!sevenZip.waitForFinished(-1))
        return -1;
    if (output)
        *output = sevenZip.readAll();
    return sevenZip.exitStatus() == QProcess::NormalExit ? sevenZip.exitCode() : -1;
}

// Standard input comes from the null device, so any prompt reads end of file at once; the password
// is passed with -p.
int sevenZipTestWithPassword(const QString &archive, const QByteArray &password, QByteArray *output)
{
    QProcess sevenZip;
    sevenZip.setProcessChannelMode(QProcess::MergedChannels);
    sevenZip.setStandardInputFile(QProcess::nullDevice());
    sevenZip.start("7zz", {"t", "-bd", "-p" + QString::fromUtf8(password), archive});
    if (!sevenZip.waitForFinished(-1))
        return -1;
    if (output)
        *output = sevenZip.readAll();
    return sevenZip.exitStatus() == QProcess::NormalExit ? sevenZip.exitCode() : -1;
}

// Opens the archive with consistency checks, then for each entry records its encryption method and
// checks that libzip opens it with the password. The content is taken from bsdtar extracting that
// one entry to stdout with the same passphrase. The first error stops the loop, and ok is true
// only when no error occurred.
Decrypted readEncrypted(const QString &archive, const QByteArray &password)
{
    Decrypted decrypted;
    int error = 0;
    zip_t *zip =
        zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip) {
        decrypted.error = QStringLiteral("does not open: libzip error %1").arg(error);
        return decrypted;
    }
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0) {
            decrypted.error = QStringLiteral("entry %1 cannot be looked at").arg(i);
            break;
        }
        decrypted.encryption.append(st.encryption_method);
        zip_file_t *file = zip_fopen_index_encrypted(zip, zip_uint64_t(i), 0, password.constData());
        if (!file) {
            decrypted.error =
                QStringLiteral("%1 does not open: %2").arg(st.name, zip_strerror(zip));
            break;
        }
        zip_fclose(file);
        QProcess bsdtar;
        bsdtar.start(QStringLiteral("bsdtar"),
                     {"-x", "-O", "--passphrase", QString::fromUtf8(password), "-f", archive, "--",
                      QString::fromUtf8(st.name)});
        // Gives bsdtar up to 300000 ms, that is five minutes, per entry.
        const bool finished = bsdtar.waitForFinished(300000);
        const QByteArray content = bsdtar.readAllStandardOutput();
        if (!finished || bsdtar.exitStatus() != QProcess::NormalExit || bsdtar.exitCode() != 0)
            decrypted.error =
                QStringLiteral("%1 does not read: %2")
                    .arg(st.name, QString::fromLocal8Bit(bsdtar.readAllStandardError()));
        if (!decrypted.error.isEmpty())
            break;
        decrypted.content.insert(QString::fromUtf8(st.name), content);
    }
    zip_discard(zip);
    decrypted.ok = decrypted.error.isEmpty();
    return decrypted;
}

// The lowercase hex SHA-256 of the file, or an empty array if it cannot be opened or read.
QByteArray sha256OfFile(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// Any failure to open or to write the whole content ends the process through qFatal.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Repeats lines made of a random number, text, 24 random bytes and a newline, then truncates to
// exactly size bytes; the same seed always gives the same bytes.
QByteArray mixedContent(qint64 size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray content;
    content.reserve(size);
    while (content.size() < size) {
        content += "line " + QByteArray::number(random.bounded(100000)) + " of a report; ";
        for (int i = 0; i < 24; ++i)
            content += char(random.bounded(256));
        content += '\n';
    }
    content.truncate(size);
    return content;
}

// size bytes from a generator seeded with seed, so the same seed always gives the same bytes.
QByteArray randomContent(qint64 size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray content(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        content[i] = char(random.bounded(256));
    return content;
}

// Takes the year in full and the month from 1, converting them to tm's offsets; tm_isdst -1 leaves
// it to mktime to decide whether daylight saving applies.
time_t localTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Sets both access and modification time to the same whole second; flag 0 follows symlinks.
bool setModificationTime(const QString &path, time_t time)
{
    const timespec times[2] = {{time, 0}, {time, 0}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Every entry, including hidden and system ones but not . and .., sorted by name.
QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString helperPath()
{
    return QCoreApplication::applicationDirPath() + "/tst_zip32_helper";
}

// Reads VmLck in kB from /proc status, for pid or for this process when pid <= 0; for example,
// "VmLck:      4 kB" gives 4. Returns -1 if the file cannot be read or has no such line.
qint64 lockedKiB(qint64 pid)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid)
                         : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmLck:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Returns empty when core_pattern names a plain file in the working folder, and a skip reason
// otherwise. A pattern that starts with '|' pipes cores to a program, and one containing '/'
// writes them to a path elsewhere.
QString CoresGoElsewhere()
{
    QFile pattern(QStringLiteral("/proc/sys/kernel/core_pattern"));
    if (!pattern.open(QIODevice::ReadOnly))
        return QStringLiteral("core_pattern cannot be read: ") + pattern.errorString();
    const QByteArray corePattern = pattern.readAll().trimmed();
    if (corePattern.startsWith('|') || corePattern.contains('/'))
        return QStringLiteral("core dumps go elsewhere here (core_pattern %1): the check needs "
                              "them in the working folder")
            .arg(QString::fromUtf8(corePattern));
    return QString();
}

// SPDX-License-Identifier: MIT
#include "batch/runpassword.h"

#include "batch/list.h"
#include "batch/options.h"
#include "batch/report.h"
#include "common/shownnames.h"
#include "platform/pathbytes.h"
#include "zip32/zip32.h"

namespace {

// A retry with another password than its run's would leave archives that ask for two: tried on
// the first of the run's archives that is still there to try it on, of a few, so that a report
// of many rows whose archives went elsewhere costs no time.
Expected<void, QString> checkRetriedPassword(const BatchPassword &password,
                                             const BatchReport &retried)
{
    int tries = 0;
    for (const ReportRecord &record : std::as_const(retried.records)) {
        if (record.status != RowStatus::Written)
            continue;
        if (++tries > 16)
            break;
        char tried[ZIP_MESSAGE_BUFFER_SIZE] = {};
        const QByteArray archive = EncodePath(record.archive);
        const int result =
            ZpCheckPassword(archive.constData(), password.text(), tried, sizeof tried);
        if (result == ZIP_OK)
            return {};
        if (result == ZIP_ERR_PASSWORD)
            return Unexpected(QStringLiteral("the password does not open %1, which the run being "
                                             "retried wrote: give that run's password")
                                  .arg(ShownName(record.archive)));
    }
    return {};
}

} // namespace

Expected<std::unique_ptr<BatchPassword>, QString>
ObtainRunPassword(const BatchOptions &options, const QString &workingFolder, bool encrypt,
                  const BatchReport *retried, bool *stopped)
{
    // A dry run builds nothing, so it needs no password.
    if (!encrypt || options.dryRun)
        return std::unique_ptr<BatchPassword>();
    PasswordSource source;
    if (!options.passwordFile.isEmpty())
        source.file = ListedPath(options.passwordFile, workingFolder);
    source.fd = options.passwordFd;
    auto obtained = BatchPassword::obtain(source, stopped);
    if (!obtained || !retried || !retried->encrypted)
        return obtained;
    if (const auto checked = checkRetriedPassword(**obtained, *retried); !checked)
        return Unexpected(checked.error());
    return obtained;
}

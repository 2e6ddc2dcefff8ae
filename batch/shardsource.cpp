// SPDX-License-Identifier: MIT
#include "batch/shardsource.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace {

// The variables that name a task's index, listed in the message when none is set; the engines'
// count variables are left out, since a count alone names no part.
const char *const kIndexVariables[] = {"SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX",
                                       "CLOUD_RUN_TASK_INDEX", "PARALLEL_SEQ", "PARALLEL_JOBSLOT"};

// Digits only, as the engines write them; a negative Slurm minimum is no array of ours.
std::optional<qint64> number(const QString &value)
{
    // At most nine digits, so the largest value, 999999999, still fits the int that ShardChoice
    // narrows a part and its count to; a variable set to nothing is no number.
    if (value.isEmpty() || value.size() > 9)
        return std::nullopt;
    qint64 result = 0;
    for (const QChar c : value) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Built digit by digit: "12" gives 1, then 1 * 10 + 2 = 12; a sign, a space or any other
        // character refuses the whole value.
        result = result * 10 + (c.unicode() - u'0');
    }
    return result;
}

// Turns each engine's task variables into a 1-based part of a count, checked against --shards;
// found() gives one choice per engine whose index variable is set, and ShardFromEngine then
// requires them to agree.
class Engines
{
public:
    Engines(const QProcessEnvironment &environment, int shards)
        : m_environment(environment), m_shards(shards)
    {}

    Expected<QList<ShardChoice>, QString> found() const;

private:
    QString said(const char *name) const
    {
        return QLatin1String(name) + u'=' + m_environment.value(QLatin1String(name));
    }
    bool has(const char *name) const { return m_environment.contains(QLatin1String(name)); }
    Expected<qint64, QString> read(const char *name) const;
    // A 0-based index (offset 0) or a 1-based one (offset 1) with its count, from the engine or
    // from --shards.
    Expected<ShardChoice, QString> choice(qint64 part, const char *countName, QString source) const;

    // A reference: the environment must outlive the Engines, as it does in ShardFromEngine, where
    // the Engines is a temporary.
    const QProcessEnvironment &m_environment;
    int m_shards;
};

Expected<qint64, QString> Engines::read(const char *name) const
{
    const std::optional<qint64> value = number(m_environment.value(QLatin1String(name)));
    if (!value)
        return Unexpected(QStringLiteral("--shard auto: %1 is no number").arg(said(name)));
    return *value;
}

// Takes part already made 1-based; the count comes from countName when the engine sets it, else
// from --shards, and source grows to name everything that decided.
Expected<ShardChoice, QString> Engines::choice(qint64 part, const char *countName,
                                               QString source) const
{
    qint64 count = m_shards;
    if (countName && has(countName)) {
        const Expected<qint64, QString> told = read(countName);
        if (!told)
            return Unexpected(told.error());
        // When both are given and differ, the run refuses rather than let one win, since the two
        // would split the list differently.
        if (m_shards > 0 && *told != m_shards)
            return Unexpected(QStringLiteral("--shard auto: %1 but --shards %2")
                                  .arg(said(countName))
                                  .arg(m_shards));
        count = *told;
        source += QStringLiteral(", ") + said(countName);
    } else if (m_shards > 0) {
        source += QStringLiteral(", --shards %1").arg(m_shards);
    }
    // No count at all: an engine without a count variable (JOB_COMPLETION_INDEX, PARALLEL_SEQ) and
    // no --shards, or an engine count of 0.
    if (count < 1)
        return Unexpected(
            QStringLiteral("--shard auto: %1 gives the part; give the count with --shards N")
                .arg(source));
    // E.g. CLOUD_RUN_TASK_INDEX=4 with CLOUD_RUN_TASK_COUNT=4 gives part 5 of 4, which is refused.
    if (part < 1 || part > count)
        return Unexpected(QStringLiteral("--shard auto: %1 makes part %2 of %3, which is none")
                              .arg(source)
                              .arg(part)
                              .arg(count));
    return ShardChoice{int(part), int(count), source};
}

Expected<QList<ShardChoice>, QString> Engines::found() const
{
    QList<ShardChoice> choices;
    const auto add = [&](Expected<ShardChoice, QString> taken) -> Expected<void, QString> {
        if (!taken)
            return Unexpected(taken.error());
        choices.append(*taken);
        return {};
    };
    if (has("SLURM_ARRAY_TASK_ID")) {
        const Expected<qint64, QString> id = read("SLURM_ARRAY_TASK_ID");
        if (!id)
            return Unexpected(id.error());
        QString source = said("SLURM_ARRAY_TASK_ID");
        // Without SLURM_ARRAY_TASK_MIN and SLURM_ARRAY_TASK_STEP the array is taken to start at 0
        // with step 1, so the task id is the 0-based index.
        qint64 minimum = 0;
        qint64 step = 1;
        if (has("SLURM_ARRAY_TASK_MIN")) {
            const Expected<qint64, QString> given = read("SLURM_ARRAY_TASK_MIN");
            if (!given)
                return Unexpected(given.error());
            minimum = *given;
            source += QStringLiteral(", ") + said("SLURM_ARRAY_TASK_MIN");
        }
        if (has("SLURM_ARRAY_TASK_STEP")) {
            const Expected<qint64, QString> given = read("SLURM_ARRAY_TASK_STEP");
            if (!given)
                return Unexpected(given.error());
            step = *given;
            source += QStringLiteral(", ") + said("SLURM_ARRAY_TASK_STEP");
        }
        // An array listed by hand (--array=1,4,9) has no step that numbers its tasks.
        if (step < 1 || *id < minimum || (*id - minimum) % step != 0)
            return Unexpected(QStringLiteral("--shard auto: %1 numbers no part: give the array as "
                                             "--array=FIRST-LAST or FIRST-LAST:STEP")
                                  .arg(source));
        // Part from the task's place in the array: with minimum 1, step 3 and id 7, (7 - 1) / 3 +
        // 1 = 3, the third task of 1, 4, 7, 10.
        if (auto added = add(choice((*id - minimum) / step + 1, "SLURM_ARRAY_TASK_COUNT", source));
            !added)
            return Unexpected(added.error());
    }
    // Indexed Jobs and Cloud Run give 0-based indexes, hence the + 1; only Cloud Run has a count
    // variable, so an Indexed Job needs --shards.
    for (const auto &[indexName, countName] :
         {std::pair{"JOB_COMPLETION_INDEX", static_cast<const char *>(nullptr)},
          std::pair{"CLOUD_RUN_TASK_INDEX", "CLOUD_RUN_TASK_COUNT"}}) {
        if (!has(indexName))
            continue;
        const Expected<qint64, QString> index = read(indexName);
        if (!index)
            return Unexpected(index.error());
        if (auto added = add(choice(*index + 1, countName, said(indexName))); !added)
            return Unexpected(added.error());
    }
    // parallel sets both; its sequence number counts the jobs, its slot only those at once.
    for (const char *name : {"PARALLEL_SEQ", "PARALLEL_JOBSLOT"}) {
        if (!has(name))
            continue;
        const Expected<qint64, QString> index = read(name);
        if (!index)
            return Unexpected(index.error());
        // PARALLEL_SEQ is already 1-based and passed as it is; the break takes only the first of
        // the two names that is set, so PARALLEL_SEQ wins when both are.
        if (auto added = add(choice(*index, nullptr, said(name))); !added)
            return Unexpected(added.error());
        break;
    }
    return choices;
}

} // namespace

Expected<ShardChoice, QString> ShardFromEngine(const QProcessEnvironment &environment, int shards)
{
    const Expected<QList<ShardChoice>, QString> found = Engines(environment, shards).found();
    if (!found)
        return Unexpected(found.error());
    if (found->isEmpty()) {
        QStringList names;
        for (const char *name : kIndexVariables)
            names.append(QLatin1String(name));
        return Unexpected(QStringLiteral("--shard auto found no task index: none of %1 is set")
                              .arg(names.join(QStringLiteral(", "))));
    }
    // Every engine found must give the same part and count; the first (Slurm, then Indexed Jobs,
    // Cloud Run, parallel) is returned, and a mismatch names it beside the first that differs.
    const ShardChoice &first = found->first();
    for (const ShardChoice &other : *found) {
        if (other.index != first.index || other.count != first.count)
            return Unexpected(QStringLiteral("--shard auto: %1 (part %2 of %3) and %4 (part %5 of "
                                             "%6) disagree")
                                  .arg(first.source)
                                  .arg(first.index)
                                  .arg(first.count)
                                  .arg(other.source)
                                  .arg(other.index)
                                  .arg(other.count));
    }
    return first;
}

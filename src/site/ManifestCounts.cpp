/*
 * Adds up what a run did and lists what failed in it, from the file or from memory. Count() puts
 * one group of records with the same kind and outcome into the totals. For a run given by id, the
 * groups and failures are read from the database; for the run begun last, the in-memory tally
 * answers without a query.
 */
#include "site/ManifestCounts.h"

#include "site/ManifestImpl.h"

namespace sm {

namespace manifest {

// Three fetched files with 2 reuses and 900 bytes add 3 to filesFetched, 2 to filesFromMemory and
// 900 to bytesWritten. Pages return early, so their reuses are not counted; a page not modified
// adds to both pagesSaved and pagesNotModified.
void Count(ManifestCounts& counts, ItemKind kind, ItemOutcome outcome, int number, int reuses,
           qint64 size)
{
    if (outcome == ItemOutcome::Fetched)
        counts.bytesWritten += size;
    if (kind == ItemKind::Page) {
        if (outcome == ItemOutcome::Failed)
            counts.pagesFailed += number;
        else if (outcome != ItemOutcome::Skipped)
            counts.pagesSaved += number;
        if (outcome == ItemOutcome::NotModified)
            counts.pagesNotModified += number;
        return;
    }
    counts.filesFromMemory += reuses;
    switch (outcome) {
    case ItemOutcome::Fetched: counts.filesFetched += number; break;
    case ItemOutcome::NotModified: counts.filesNotModified += number; break;
    case ItemOutcome::FromMemory: counts.filesFromMemory += number; break;
    case ItemOutcome::Failed: counts.filesFailed += number; break;
    case ItemOutcome::Skipped: counts.filesSkipped += number; break;
    }
}

} // namespace manifest

using namespace manifest;

ManifestCounts Manifest::counts(qint64 runId) const
{
    ManifestCounts counts;
    bool folded = false;
    // Serves both queries, which therefore must give the same five columns in the same order.
    const auto add = [&](const QSqlQuery& query) {
        folded = true;
        Count(counts, d->valueOf(kKinds, query.value(0)), d->valueOf(kOutcomes, query.value(1)),
              query.value(2).toInt(), query.value(3).toInt(), query.value(4).toLongLong());
    };
    // A run before the last is counted in run_counts; the last (or one that no later run has
    // folded) in its rows.
    d->read(QStringLiteral("SELECT kind, outcome, number, reuses, size FROM run_counts "
                           "WHERE run_id = ?"),
            {runId}, add);
    // A folded run still has its failures in run_items, so going on to the second query would
    // count them twice.
    if (folded)
        return counts;
    d->read(QStringLiteral("SELECT kind, outcome, count(*), sum(reuses), sum(size) "
                           "FROM run_items WHERE run_id = ? GROUP BY kind, outcome"),
            {runId}, add);
    return counts;
}

ManifestCounts Manifest::runCounts() const
{
    return d->tally.counts();
}

QList<ManifestFailure> Manifest::runFailures() const
{
    return d->tally.failures();
}

QList<ManifestFailure> Manifest::failures(qint64 runId) const
{
    QList<ManifestFailure> failures;
    d->read(QStringLiteral("SELECT url, kind, cause FROM run_items "
                           "WHERE run_id = ? AND outcome = ? ORDER BY rowid"),
            {runId, CodeOf(kOutcomes, ItemOutcome::Failed)}, [&](const QSqlQuery& query) {
                failures.append({query.value(0).toString(), d->valueOf(kKinds, query.value(1)),
                                 query.value(2).toString(), std::nullopt});
            });
    return failures;
}

} // namespace sm

#include "site/Report.h"

#include "net/FetchOutcomes.h"
#include "urls/UrlOps.h"

#include <QStringList>

#include <algorithm>

namespace sm {

namespace {

QString Count(qint64 n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// What the quota left out is told in one line, not one line an item: the other failures, and
// how many items the quota left out.
struct FailuresByQuota {
    QList<ManifestFailure> failures;
    int leftByQuota = 0;
};
FailuresByQuota SplitByQuota(const Report& report)
{
    FailuresByQuota split;
    for (const ManifestFailure& item : report.failures) {
        if (item.fetchStatus && net::OutcomeOf(*item.fetchStatus).kind == net::FetchKind::Quota)
            ++split.leftByQuota;
        else
            split.failures.append(item);
    }
    return split;
}

// failed: the items that failed other than by the quota.
QString OutcomeLine(const Report& report, qsizetype failed, int leftByQuota)
{
    const QString time = HumanDuration(report.elapsed);
    switch (report.result) {
    case RunResult::Done:
        if (failed == 0 && leftByQuota == 0)
            return QStringLiteral("Finished in %1.").arg(time);
        if (failed == 0)
            return QStringLiteral("Finished in %1; the quota stopped the copy.").arg(time);
        return QStringLiteral("Finished in %1; %2 failed.")
            .arg(time, Count(failed, "item", "items"));
    case RunResult::Failed:
        return QStringLiteral("Failed after %1.").arg(time);
    case RunResult::Cancelled:
        return QStringLiteral("Cancelled after %1.").arg(time);
    }
    return QString();
}

QString CopyLine(const Report& report)
{
    if (report.copyFolder.isEmpty())
        return report.result == RunResult::Cancelled ? QStringLiteral("No copy was made.")
                                                     : QString();
    return (report.result == RunResult::Done ? QStringLiteral("Copy: ")
                                             : QStringLiteral("Partial copy: "))
        + report.copyFolder;
}

} // namespace

QString HumanSize(qint64 bytes)
{
    if (bytes < 1024)
        return Count(bytes, "byte", "bytes");
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // A value that would be written as 1024.0 goes up a unit.
    while (value >= 1023.95 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString HumanDuration(std::chrono::milliseconds elapsed)
{
    const qint64 ms = elapsed.count();
    if (ms < 9995)
        return QStringLiteral("%1 s").arg(static_cast<double>(ms) / 1000, 0, 'f', 2);
    if (ms < 59950)
        return QStringLiteral("%1 s").arg(static_cast<double>(ms) / 1000, 0, 'f', 1);
    const qint64 seconds = (ms + 500) / 1000;
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60, 2, 10,
                                                                   QLatin1Char('0'));
    const qint64 minutes = (seconds + 30) / 60;
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10,
                                                               QLatin1Char('0'));
}

QString ShellWord(const QString& text)
{
    const bool safe = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || QStringLiteral("/._+-,:@%=").contains(c);
    });
    if (safe)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QList<ReportLine> FormatReport(const Report& report)
{
    QList<ReportLine> lines;
    auto summary = [&lines](const QString& text) {
        if (!text.isEmpty())
            lines.append({ReportLineKind::Summary, text});
    };
    const auto [failures, leftByQuota] = SplitByQuota(report);
    summary(OutcomeLine(report, failures.size(), leftByQuota));

    const bool continued = report.mode == CopyMode::Continue;
    QStringList pages;
    if (report.pagesListed)
        pages << QStringLiteral("%1 listed").arg(*report.pagesListed);
    if (const auto& d = report.download) {
        QString saved = QStringLiteral("%1 saved").arg(d->pagesSaved);
        if (continued && d->pagesNotModified > 0)
            saved += QStringLiteral(" (%1 kept from the earlier run)").arg(d->pagesNotModified);
        pages << saved << QStringLiteral("%1 failed").arg(d->pagesFailed);
        summary(QStringLiteral("Pages: %1.").arg(pages.join(QStringLiteral(", "))));
        QStringList files;
        if (continued) {
            // Finishing a copy asks nothing of what the earlier run finished: a kept file was
            // not fetched.
            files << QStringLiteral("%1 fetched").arg(d->filesFetched)
                  << QStringLiteral("%1 kept from the earlier run").arg(d->filesNotModified);
        } else {
            // A 304 counts as fetched: the file of the copy is the server's. Only a refresh
            // has them, and it tells how many of its fetches they were.
            QString fetched =
                QStringLiteral("%1 fetched").arg(d->filesFetched + d->filesNotModified);
            if (d->filesNotModified > 0)
                fetched += QStringLiteral(" (%1 not modified)").arg(d->filesNotModified);
            files << fetched;
        }
        files << QStringLiteral("%1 reused from this run").arg(d->filesFromMemory)
              << QStringLiteral("%1 failed").arg(d->filesFailed)
              << QStringLiteral("%1 skipped").arg(d->filesSkipped);
        summary(QStringLiteral("Files: %1.").arg(files.join(QStringLiteral(", "))));
        summary(QStringLiteral("Written: %1.").arg(HumanSize(d->bytesWritten)));
        if (continued && report.result == RunResult::Done && report.failures.isEmpty()
            && d->filesFetched == 0 && d->pagesSaved == d->pagesNotModified)
            summary(QStringLiteral("Nothing was missing: the copy was complete already."));
    } else if (!pages.isEmpty()) {
        summary(QStringLiteral("Pages: %1.").arg(pages.join(QStringLiteral(", "))));
    }
    summary(CopyLine(report));

    for (const ManifestFailure& item : failures)
        lines.append({ReportLineKind::FailedItem,
                      QStringLiteral("failed: %1 (%2)").arg(DisplayUrl(item.url), item.cause)});
    if (leftByQuota > 0) {
        const QString quota = report.quotaBytes
            ? QStringLiteral("The quota of %1 was reached").arg(HumanSize(*report.quotaBytes))
            : QStringLiteral("The quota was reached");
        const QString status = report.incompleteExitStatus
            ? QStringLiteral(" (exit status %1)").arg(*report.incompleteExitStatus)
            : QString();
        lines.append({ReportLineKind::FailedItem,
                      QStringLiteral("%1: %2 arrived, %3 left out; the copy is incomplete%4.")
                          .arg(quota, HumanSize(report.bytesReceived),
                               Count(leftByQuota, "item", "items"), status)});
    }
    if (report.result == RunResult::Cancelled && report.finishCommand)
        lines.append({ReportLineKind::NextStep,
                      QStringLiteral("To finish the copy: %1").arg(*report.finishCommand)});
    return lines;
}

QString ReportOutcome(const Report& report)
{
    const auto [failures, leftByQuota] = SplitByQuota(report);
    return OutcomeLine(report, failures.size(), leftByQuota);
}

QString ReportCopy(const Report& report)
{
    return CopyLine(report);
}

} // namespace sm

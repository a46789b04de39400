#include "site/Report.h"

#include "urls/UrlOps.h"

#include <QStringList>

namespace sm {

namespace {

QString Count(qint64 n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

QString OutcomeLine(const Report& report)
{
    const QString time = HumanDuration(report.elapsed);
    switch (report.result) {
    case RunResult::Done:
        if (report.failures.isEmpty())
            return QStringLiteral("Finished in %1.").arg(time);
        return QStringLiteral("Finished in %1; %2 failed.")
            .arg(time, Count(report.failures.size(), "item", "items"));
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

QList<ReportLine> FormatReport(const Report& report)
{
    QList<ReportLine> lines;
    auto summary = [&lines](const QString& text) {
        if (!text.isEmpty())
            lines.append({ReportLineKind::Summary, text});
    };
    summary(OutcomeLine(report));

    QStringList pages;
    if (report.pagesListed)
        pages << QStringLiteral("%1 listed").arg(*report.pagesListed);
    if (const auto& d = report.download) {
        pages << QStringLiteral("%1 saved").arg(d->pagesSaved)
              << QStringLiteral("%1 failed").arg(d->pagesFailed);
        summary(QStringLiteral("Pages: %1.").arg(pages.join(QStringLiteral(", "))));
        // A 304 counts as fetched: the file of the copy is the server's. Only a refresh has
        // them, and it tells how many of its fetches they were.
        QString fetched = QStringLiteral("%1 fetched").arg(d->filesFetched + d->filesNotModified);
        if (d->filesNotModified > 0)
            fetched += QStringLiteral(" (%1 not modified)").arg(d->filesNotModified);
        QStringList files = {fetched};
        files << QStringLiteral("%1 reused from this run").arg(d->filesFromMemory)
              << QStringLiteral("%1 failed").arg(d->filesFailed)
              << QStringLiteral("%1 skipped").arg(d->filesSkipped);
        summary(QStringLiteral("Files: %1.").arg(files.join(QStringLiteral(", "))));
        summary(QStringLiteral("Written: %1.").arg(HumanSize(d->bytesWritten)));
    } else if (!pages.isEmpty()) {
        summary(QStringLiteral("Pages: %1.").arg(pages.join(QStringLiteral(", "))));
    }
    summary(CopyLine(report));

    for (const ManifestFailure& item : report.failures)
        lines.append({ReportLineKind::FailedItem,
                      QStringLiteral("failed: %1 (%2)").arg(DisplayUrl(item.url), item.cause)});
    return lines;
}

QString ReportOutcome(const Report& report)
{
    return OutcomeLine(report);
}

QString ReportCopy(const Report& report)
{
    return CopyLine(report);
}

} // namespace sm

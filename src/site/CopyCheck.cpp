#include "site/CopyCheck.h"

#include "browser/Browser.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

namespace sm {

namespace {

// Where the download's redirect pages are; see Download.cpp.
const QString kJumpDownloadPage = QStringLiteral("jump_downloadpage.html");
const QString kJumpOriginalPage = QStringLiteral("jump_originalwebpage.html");

bool IsWebUrl(const QString& url)
{
    const QString scheme = QUrl(url).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("ws") || scheme == QLatin1String("wss");
}

// A file URL as a path relative to the copy folder where it is in it, else its full path.
QString Target(const QDir& root, const QString& url)
{
    const QUrl parsed(url);
    if (!parsed.isLocalFile())
        return url;
    const QString file = parsed.toLocalFile();
    const QString relative = root.relativeFilePath(file);
    return relative.startsWith(QLatin1String("..")) ? file : relative;
}

std::optional<CopyProblem> ProblemOf(const QDir& root, const QString& page,
                                     const browser::Request& request)
{
    const QString scheme = QUrl(request.url).scheme().toLower();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob")
        || scheme == QLatin1String("about"))
        return std::nullopt;
    CopyProblem problem;
    problem.page = page;
    problem.target = Target(root, request.url);
    problem.detail = request.failure;
    if (request.blocked || (IsWebUrl(request.url) && !request.failure.isEmpty())) {
        problem.kind = CopyProblemKind::GoesToWeb;
        problem.detail.clear();
        return problem;
    }
    if (request.failure.isEmpty()
        || request.failure == QLatin1String("net::ERR_ABORTED")) // cancelled by the page
        return std::nullopt;
    if (!request.corsReason.isEmpty()) {
        problem.kind = CopyProblemKind::FileRules;
        problem.detail = request.corsReason;
    } else if (request.failure == QLatin1String("net::ERR_FILE_NOT_FOUND")) {
        problem.kind = CopyProblemKind::MissingFile;
        problem.detail.clear();
    } else {
        problem.kind = CopyProblemKind::Failed;
    }
    return problem;
}

} // namespace

QStringList SavedPages(const QString& folder)
{
    QStringList pages;
    const QDir root(folder);
    QDirIterator it(folder, {QStringLiteral("*.html"), QStringLiteral("*.htm")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = root.relativeFilePath(file);
        if (relative == kJumpDownloadPage || relative == kJumpOriginalPage)
            continue;
        pages.append(relative);
    }
    pages.sort();
    return pages;
}

std::optional<CopyCheck> CheckCopy(browser::Browser& browser, const QString& folder,
                                   const CancelToken* cancel)
{
    const auto cancelled = [cancel] { return cancel && cancel->cancelled(); };
    const QDir root(folder);
    const QStringList pages = SavedPages(folder);
    browser.blockTheWeb();
    std::vector<std::vector<CopyProblem>> found(size_t(pages.size()));
    browser::VisitOptions options;
    for (int i = 0; i < pages.size(); ++i) {
        const QString page = pages.at(i);
        browser.queue(QUrl::fromLocalFile(root.absoluteFilePath(page)).toString(QUrl::FullyEncoded),
                      options, [&found, &root, page, i](browser::Visit&& visit) {
                          std::vector<CopyProblem>& problems = found[size_t(i)];
                          if (!visit.loaded) {
                              problems.push_back({page, CopyProblemKind::PageNotLoaded, page,
                                                  visit.failure});
                              return;
                          }
                          QSet<QString> seen;
                          for (const browser::Request& request : visit.requests) {
                              if (seen.contains(request.url))
                                  continue;
                              if (auto problem = ProblemOf(root, page, request)) {
                                  seen.insert(request.url);
                                  problems.push_back(std::move(*problem));
                              }
                          }
                      });
    }
    browser.waitUntilDone(cancelled);
    if (cancelled())
        return std::nullopt;
    CopyCheck check;
    check.pages = int(pages.size());
    for (std::vector<CopyProblem>& problems : found) {
        if (problems.empty())
            continue;
        ++check.pagesWithProblems;
        for (CopyProblem& problem : problems)
            check.problems.push_back(std::move(problem));
    }
    return check;
}

QString ProblemLine(const CopyProblem& p)
{
    switch (p.kind) {
    case CopyProblemKind::PageNotLoaded:
        return QStringLiteral("%1: the page does not load (%2)").arg(p.page, p.detail);
    case CopyProblemKind::MissingFile:
        return QStringLiteral("%1: missing local file %2").arg(p.page, p.target);
    case CopyProblemKind::GoesToWeb:
        return QStringLiteral("%1: goes to the web for %2").arg(p.page, p.target);
    case CopyProblemKind::FileRules:
        return QStringLiteral("%1: refused by the browser's file:// rules (%2), which no copy "
                              "can mend: %3")
            .arg(p.page, p.detail, p.target);
    case CopyProblemKind::Failed:
        break;
    }
    return QStringLiteral("%1: does not load %2 (%3)").arg(p.page, p.target, p.detail);
}

QString CheckSummary(const CopyCheck& check)
{
    if (check.problems.empty())
        return QStringLiteral("All %1 pages load whole from disk.").arg(check.pages);
    return QStringLiteral("%1 problems in %2 of %3 pages.")
        .arg(check.problems.size())
        .arg(check.pagesWithProblems)
        .arg(check.pages);
}

} // namespace sm

#pragma once
// The check of a copy from disk: every saved page opened in the browser with the web blocked,
// and what does not load named, one problem a line. A copy can mend a missing file or a link
// left on the web; what the browser's own file:// rules refuse (a module, a fetch()) no copy can
// mend, and it is named as such.
#include "runtime/Cancel.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace sm::browser { class Browser; }

namespace sm {

enum class CopyProblemKind {
    PageNotLoaded, // the saved page itself did not load
    MissingFile,   // a local file the page asks for is not in the copy
    GoesToWeb,     // the page asks the web for something
    FileRules,     // the browser's file:// rules refuse it
    Failed,        // anything else that did not load
};

struct CopyProblem {
    QString page;   // the saved page, relative to the copy folder
    CopyProblemKind kind = CopyProblemKind::Failed;
    QString target; // the local file (relative to the copy folder where it is in it) or URL
    QString detail; // the browser's words (net::ERR_..., the CORS reason)
};

struct CopyCheck {
    int pages = 0;             // pages opened
    int pagesWithProblems = 0;
    std::vector<CopyProblem> problems; // in page order, each once a page
};

// The pages of a copy folder: every .html and .htm file below it, sorted, except the two
// redirect pages of the download (one of them leads to the web on purpose).
QStringList SavedPages(const QString& folder);

// Opens every saved page of folder in browser (started, its web blocked here) and lists what
// does not load. Gives nothing when the cancel token (null: none) stopped it, else the check.
std::optional<CopyCheck> CheckCopy(browser::Browser& browser, const QString& folder,
                                   const CancelToken* cancel);

// One line for a problem: "PAGE: missing local file FILE", "PAGE: goes to the web: URL", ...
QString ProblemLine(const CopyProblem& problem);
// The closing count.
QString CheckSummary(const CopyCheck& check);

} // namespace sm

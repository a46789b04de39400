#pragma once
// How a download takes the files its pages and style sheets name: asked for ahead while the
// page is scanned, or fetched into their local files when it is walked; the forms of a path that
// differ by their query alone told apart; the files of the site that the copy cannot hold
// recorded as failed. Shared by the page walk and the style-sheet pass.
#include "net/Session.h"
#include "site/LocalNames.h"
#include "site/PageFetch.h"
#include "site/QueryForms.h"

#include <QSet>
#include <QString>

#include <functional>

namespace sm {

class Manifest;
struct PagePlan;

// Asking for files ahead (the scan), or taking them (the walk).
enum class WalkPass { Scan, Walk };

class FileTaker {
public:
    // manifest: where files that have no place in the copy are recorded; null for nowhere.
    FileTaker(net::Session& session, LocalNames& names, Manifest* manifest);

    // Called before a file is fetched into the copy: a page saved under the same name goes
    // first. Unset: nothing waits.
    std::function<void(const QString& file)> beforeFetch;
    // Where the URLs of the files taken are parsed, so that what the session tells of them
    // names them as their links wrote them. Unset: parsed on their own.
    UrlsAsWritten* written = nullptr;
    // url parsed where written says; held there for a later parse with Hold::ForLater.
    std::optional<Url> parse(const QString& url,
                             UrlsAsWritten::Hold hold = UrlsAsWritten::Hold::No) const
    {
        return written ? written->parse(url, hold) : Url::parse(url);
    }

    // In the scan, asks for the file ahead; in the walk, fetches it. True when the copy holds the
    // file afterwards: it arrived, or an earlier run's copy of it is still there. A style sheet is
    // read whole by the sheet pass later, so it is taken with use ReadWhole.
    bool take(WalkPass pass, const QString& url, const QString& file,
              net::FileUse use = net::FileUse::Kept);
    // take for a file that is no style sheet, whose URL may differ from others of the same path
    // by its query alone: file (named from the path) becomes the file of this form.
    bool takeForm(WalkPass pass, const QString& url, QString& file);
    // Asks ahead for the files of a plan, as the scan of its page or sheet would.
    void askForPlannedFiles(const PagePlan& plan);
    // Whether the sheet saved as file was answered 304 in this run (and not fetched since).
    bool unchangedSheet(const QString& file) const { return m_unchangedSheets.contains(file); }

    // Records a file of the site without a place in the copy as failed, with its cause, so that
    // the run's report names it; only in the walk, once per URL and run.
    void reportNoFile(WalkPass pass, const QString& url, const LocalFile& file);

private:
    net::Session& m_session;
    LocalNames& m_names;
    Manifest* m_manifest;
    QueryForms m_forms;               // the files of URLs that differ by their query alone
    QSet<QString> m_unchangedSheets;  // sheet files answered 304 in this run
    QSet<QString> m_reportedNoFile;   // URLs recorded as failed by reportNoFile
};

} // namespace sm

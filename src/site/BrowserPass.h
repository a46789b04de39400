#pragma once
// The browser pass of a download: each listed page is also opened live in the headless browser
// while the copy is made, and every request the page made (images and backgrounds set by
// script, modules, fetch() data, fonts chosen at run time) comes into the copy by the rules of
// the markup's files: the check list, other hosts only when hosts are spanned, the session's
// quota and limits. A file lands where the page's own relative reference finds it from disk (the
// copy's tree mirrors the site's paths). A body the browser already received is handed over
// and written as it is, not fetched a second time.
#include "net/Session.h"
#include "site/MirrorRules.h"
#include "site/SiteMirror.h"

#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace sm::browser { class Browser; struct Visit; }

namespace sm {

class SheetList;

class BrowserPass {
public:
    BrowserPass(browser::Browser& browser, net::Session& session, const SiteSettings& site,
                const QStringList& extensions, HostSpan hosts, PageForm form,
                std::function<bool()> cancelled);
    ~BrowserPass();
    BrowserPass(const BrowserPass&) = delete;
    BrowserPass& operator=(const BrowserPass&) = delete;

    // Queues every page for a visit, in list order.
    void visitPages(const StringList& pages);

    // Before the page mirror reads a page: waits for the page's visit (processing events) and
    // takes what the visits done so far asked for, so that the files the browser received
    // are in the copy before the page's own walk asks for them, and are fetched once. With the
    // snapshot form, gives the page as the browser showed it, as UTF-8 markup without scripts;
    // nothing when the visit failed, and always nothing with the served form.
    std::optional<QByteArray> beforeLoad(const QString& pageUrl);

    // Takes into the copy what the pages whose visits are done asked for. With waitForAll, waits
    // for every visit first. Style sheets taken are appended to sheets for the sheet pass.
    // Call where the session may be used (never from the session's own callbacks).
    void take(SheetList& sheets, bool waitForAll);

    // The pages the browser could not open (crashed, did not load), with the cause.
    const QList<ManifestFailure>& failures() const { return m_failures; }

    const BrowserPassCounts& counts() const { return m_counts; }

    // The file a request of a page goes to in the copy, by the rules of the markup's files, or
    // none when it stays out. type is the browser's resource type.
    std::optional<QString> fileFor(const Url& url, const QString& type) const;

private:
    bool takesType(const QString& ext, const QString& type) const;
    void takeDone();
    void takeVisit(browser::Visit& visit);

    browser::Browser& m_browser;
    net::Session& m_session;
    const SiteSettings& m_site;
    FetchRule m_rule;
    HostSpan m_hosts;
    PageForm m_form;
    std::function<bool()> m_cancelled; // asked while the pass waits; may process messages
    std::deque<browser::Visit> m_done;        // visits done, their requests not yet taken
    QHash<QString, std::optional<QByteArray>> m_snapshots; // by page URL, once visited
    QList<ManifestFailure> m_failures;
    StringList m_sheetUrls, m_sheetFiles; // sheets taken, for the lists of the sheet pass
    BrowserPassCounts m_counts;
};

} // namespace sm

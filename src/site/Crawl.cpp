// The make-list command: the site settings taken from the start URL, the level passes of the
// crawl, and the link collector that reads one page.
#include "site/SiteMirror.h"

#include "documents/HtmlLoader.h"
#include "net/Fetch.h"
#include "runtime/Error.h"
#include "runtime/HtmlDocument.h"
#include "runtime/PathText.h"
#include "runtime/UrlText.h"
#include "site/View.h"
#include "urls/UrlOps.h"

#include <QThread>

#include <exception>

namespace sm {

namespace {

const QString kPagePrefix = QStringLiteral("処理ページ : ");
const QString kCountPrefix = QStringLiteral("ページ数 : ");
const QString kFailureCaption = QStringLiteral("結果");
const int kPageStatusAllowance = 180;

const QString kFrame = QStringLiteral("FRAME");
const QString kIFrame = QStringLiteral("IFRAME");
const QString kLink = QStringLiteral("LINK");
const QString kAnchor = QStringLiteral("A");

// How many of the pass's next pages are fetched ahead of the one being read.
constexpr int kPagesAhead = 4;

// Extensions (lower case) of the URLs that count as pages; an empty extension counts too.
bool IsPageExtension(const QString& lowerExt)
{
    static const QString kPageExtensions[] = {
        QStringLiteral(".htm"), QStringLiteral(".html"), QStringLiteral(".php"),
        QStringLiteral(".asp"), QStringLiteral(".aspx"),
    };
    if (lowerExt.isEmpty())
        return true;
    for (const QString& ext : kPageExtensions)
        if (lowerExt == ext)
            return true;
    return false;
}

// The attribute that holds the link of an element at a level, or empty when the element is
// not read at that level. Frames are followed at every level, anchors and LINK elements only
// from level 1 on.
QString LinkAttribute(const QString& tagName, int level)
{
    if (tagName == kFrame || tagName == kIFrame)
        return QStringLiteral("src");
    if (level >= 1 && (tagName == kLink || tagName == kAnchor))
        return QStringLiteral("href");
    return QString();
}

QString CutAtFragment(const QString& url)
{
    const qsizetype mark = url.indexOf(u'#');
    return mark < 0 ? url : url.left(mark);
}

// Case is ignored the way the page list ignores it: by comparing upper-case forms.
bool ContainsIgnoringCase(const QString& text, const QString& part)
{
    return text.toUpper().contains(part.toUpper());
}

} // namespace

SiteMirror::SiteMirror(SiteView& view)
    : saveParent(path::ProgramDir()), m_view(view)
{
}

QString GetSiteTopDir(const QString& path)
{
    uri::FieldSplitOptions options;
    options.separators = QStringLiteral("/");
    options.decode = true;
    options.stripQuotes = false;
    const QStringList fields = uri::SplitHttpFields(path, options);
    if (fields.size() < 2)
        return QString();
    QString top = fields.at(1);
    if (!top.startsWith(u'/'))
        top.prepend(u'/');
    if (!top.endsWith(u'/'))
        top.append(u'/');
    return top;
}

SiteSettings DeriveSiteSettings(const QString& startText, const QString& saveParent)
{
    SiteSettings s;
    QString start = uri::Encode(startText);
    start = MakePageUrl(start, false, QString());
    s.FDefaultFileName = QStringLiteral("index.html");

    const uri::Uri parsed = uri::Parse(start);
    s.FProtocol = parsed.protocol;

    // The host prefix is the authority of the start URL as the rebuild writes it: a port that
    // is not the scheme's default stays, so that links written from the site root ("/x.html")
    // resolve to the server the start page came from.
    uri::Uri root;
    root.protocol = parsed.protocol;
    root.host = parsed.host;
    root.port = parsed.port;
    root.path = QStringLiteral("/");
    s.FBaseSourceUrl = uri::Rebuild(parsed);
    s.FSiteHostDir = uri::Rebuild(root);

    s.FSiteTopDir = GetSiteTopDir(parsed.path);
    // The save root is named after the host alone: ":" has no place in a folder name.
    s.FBaseSaveDir = saveParent + QStringLiteral("000/") + parsed.host + u'/';
    s.FSiteSourceDir = path::GetDirectoryName(s.FBaseSourceUrl) + u'/';
    s.FOtherFilesDir = s.FBaseSaveDir + QStringLiteral("OtherFilesFolder/");
    return s;
}

void SiteMirror::MakeList(const QString& startText, int depth)
{
    FListLinkPages.clear();
    m_view.showPageList(QStringList());
    FIsCancel = false;
    m_view.setPageCount(QStringLiteral("0"));
    m_view.clearStatus(StatusLine::Page);
    m_view.clearStatus(StatusLine::File);
    m_view.setProgressPosition(0);

    settings = DeriveSiteSettings(startText, saveParent);
    const SiteSettings& s = settings;
    FListLinkPages.append(s.FBaseSourceUrl);

    for (int level = 0; level <= depth; ++level) {
        // Pages found during this pass are walked in the next one only.
        const int pageCount = FListLinkPages.count();
        m_view.setProgressRange(0, pageCount);
        m_view.setProgressPosition(0);
        // The next pages of the pass are fetched ahead, one after the other, while a page is
        // read; every pass fetches its pages anew.
        net::Prefetch pagesAhead({net::Prefetch::Pace::Paced, kPagesAhead, 1, &FIsCancel});
        PagesAheadBinding binding(*this, pagesAhead);
        int asked = 1; // the entries before this one have been asked for
        for (int j = 0; j < pageCount; ++j) {
            if (FIsCancel)
                break;
            // A copy: the collector appends to the list while it reads this entry.
            const QString entry = FListLinkPages.at(j);
            m_view.showStatus(StatusLine::Page, kPagePrefix, entry, kPageStatusAllowance);
            for (; asked < pageCount && asked <= j + kPagesAhead; ++asked) {
                // The URL that the collector loads; one it cannot make is not fetched ahead.
                try {
                    pagesAhead.stream(MakePageUrl(FListLinkPages.at(asked), false, QString()),
                                      true);
                } catch (const std::exception&) {
                }
            }
            const int result = CollectPageLinks(s.FProtocol, s.FSiteHostDir, s.FSiteSourceDir,
                                                entry, FListLinkPages, level);
            if (level == 0 && result < 0) {
                m_view.showFailure(QStringLiteral("接続または情報取得に失敗しました ( ")
                                       + QString::number(result) + QStringLiteral(" )"),
                                   kFailureCaption);
                FIsCancel = true;
                break;
            }
            if (FIsCancel)
                break;
            m_view.setProgressPosition(j + 1);
            m_view.processMessages();
            pagesAhead.advance();
            // The event processing has given the window its turn; the rest of the time slice
            // goes to whoever waits for it.
            QThread::yieldCurrentThread();
        }

        if (FIsCancel) {
            // Nothing of a cancelled crawl may be downloaded.
            FListLinkPages.clear();
            m_view.showPageList(QStringList());
            m_view.setPageCount(QString());
            break;
        }

        m_view.setPageCount(kCountPrefix + QString::number(FListLinkPages.count()));
        QStringList lines;
        lines.reserve(FListLinkPages.count());
        for (const QString& page : FListLinkPages.items())
            lines.append(DecodeUrl(page));
        m_view.showPageList(lines);
    }

    m_view.setProgressPosition(0);
    m_view.clearStatus(StatusLine::Page);
    m_view.clearStatus(StatusLine::File);
}

int SiteMirror::CollectPageLinks(const QString& protocol, const QString& siteHostDir,
                                 const QString& siteSourceDir, const QString& pageUrl,
                                 StringList& list, int level)
{
    const QString page = MakePageUrl(pageUrl, false, QString());
    html::Document doc;
    QString doctypeLine;
    int codePage = 0;
    if (!LoadHtmlDocument(page, doc, doctypeLine, codePage))
        return -2;

    // From here on an error ends the walk of this page; what was appended stays.
    try {
        const QString self = CutAtFragment(ResolveLinkUrl(protocol, siteHostDir, page, page));
        if (!list.contains(self))
            list.append(self);

        const html::ElementCollection all = doc.all();
        const int count = all.length();
        for (int i = 0; i < count; ++i) {
            const html::Element element = all.item(i);
            const QString tag = element.tagName();
            const QString attribute = LinkAttribute(tag, level);
            if (!attribute.isEmpty()) {
                QString value = element.getAttribute(attribute).toString();
                if (!ContainsIgnoringCase(value, QStringLiteral("javascript:"))) {
                    value = MakePageUrl(value, false, QString());
                    if (!value.isEmpty() && !value.startsWith(u'#')) {
                        QString link = ResolveLinkUrl(protocol, siteHostDir, page, value);
                        if (IsPageExtension(path::ExtractFileExt(link).toLower())) {
                            const bool isFrame = tag == kFrame;
                            const bool inside = isFrame ? ContainsIgnoringCase(link, siteHostDir)
                                                        : link.startsWith(siteSourceDir);
                            if (inside) {
                                link = CutAtFragment(link);
                                // A frame page is read at once, and only when it is new, which
                                // also keeps frames that load each other from looping.
                                if (!list.contains(link)) {
                                    list.append(link);
                                    if (isFrame)
                                        CollectPageLinks(protocol, siteHostDir, siteSourceDir,
                                                         link, list, level);
                                }
                            }
                        }
                    }
                }
            }
            m_view.processMessages();
            if (FIsCancel)
                break;
            if (m_pagesAhead)
                m_pagesAhead->advance();
        }
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace sm

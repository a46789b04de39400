#include "site/MirrorRules.h"

#include "documents/HtmlDocument.h"
#include "runtime/AsciiText.h"
#include "urls/UrlOps.h"

#include <QRegularExpression>

namespace sm {

namespace {

// The rel values of a LINK that loads a file the page itself uses.
bool LoadsARequisite(const QString& rel)
{
    static const QStringList kLoading = {
        QStringLiteral("stylesheet"),    QStringLiteral("icon"),
        QStringLiteral("apple-touch-icon"), QStringLiteral("apple-touch-icon-precomposed"),
        QStringLiteral("mask-icon"),     QStringLiteral("preload"),
        QStringLiteral("manifest"),
    };
    static const QRegularExpression kBlanks(QStringLiteral("\\s+"));
    for (const QString& token : rel.toLower().split(kBlanks, Qt::SkipEmptyParts))
        if (kLoading.contains(token))
            return true;
    return false;
}

QString AttributeText(const html::Element& element, const QString& name)
{
    const html::AttrValue value = element.getAttribute(name);
    return value.isNull() ? QString() : value.toString();
}

} // namespace

const QStringList& CheckListExtensions()
{
    static const QStringList items = {
        QStringLiteral(".gif"), QStringLiteral(".jpg"), QStringLiteral(".png"),
        QStringLiteral(".bmp"), QStringLiteral(".ico"), QStringLiteral(".css"),
        QStringLiteral(".js"),  QStringLiteral(".txt"), QStringLiteral(".pdf"),
        QStringLiteral(".zip"), QStringLiteral(".lzh"), QStringLiteral(".tar"),
        QStringLiteral(".7z"),  QStringLiteral(".exe"), QStringLiteral(".xml"),
        QStringLiteral(".pas"), QStringLiteral(".dfm"), QStringLiteral(".dpr"),
        QStringLiteral(".dproj"),
    };
    return items;
}

FetchRule::FetchRule(const QStringList& extensions)
{
    for (const QString& ext : extensions)
        m_download.append(ext.toLower());
    m_download.append(QStringLiteral(".php"));
}

bool FetchRule::IsRequisiteOnlyType(const QString& ext)
{
    static const QStringList kTypes = {
        // images
        QStringLiteral(".jpeg"), QStringLiteral(".svg"), QStringLiteral(".webp"),
        QStringLiteral(".avif"), QStringLiteral(".cur"),
        // fonts
        QStringLiteral(".woff2"), QStringLiteral(".woff"), QStringLiteral(".ttf"),
        QStringLiteral(".otf"), QStringLiteral(".eot"),
        // video, audio and their text tracks
        QStringLiteral(".mp4"), QStringLiteral(".webm"), QStringLiteral(".ogv"),
        QStringLiteral(".ogg"), QStringLiteral(".oga"), QStringLiteral(".mp3"),
        QStringLiteral(".m4a"), QStringLiteral(".m4v"), QStringLiteral(".wav"),
        QStringLiteral(".opus"), QStringLiteral(".flac"), QStringLiteral(".vtt"),
    };
    return kTypes.contains(ext);
}

void FetchRule::reject(const QStringList& extensions)
{
    for (const QString& ext : extensions)
        m_rejected.append(ext.toLower());
}

bool FetchRule::fetches(const QString& ext, LinkRole role) const
{
    if (ext.isEmpty() || m_rejected.contains(ext))
        return false;
    if (m_download.contains(ext))
        return true;
    return role == LinkRole::Requisite && IsRequisiteOnlyType(ext);
}

bool IsHtmlPageExtension(const QString& ext)
{
    static const QString kPageExtensions[] = {
        QStringLiteral(".htm"), QStringLiteral(".html"), QStringLiteral(".asp"),
        QStringLiteral(".aspx"),
    };
    for (const QString& page : kPageExtensions)
        if (ext == page)
            return true;
    return false;
}

bool IsCrawledPageExtension(const QString& ext)
{
    return ext.isEmpty() || ext == QLatin1String(".php") || IsHtmlPageExtension(ext);
}

const std::vector<LinkSlot>& LinkSlotsOf(const html::Element& element, const QString& tag)
{
    using Form = LinkSlot::Form;
    const auto slot = [](const char* attribute, LinkRole role, Form form = Form::Url,
                         bool keepsFragment = false) {
        return LinkSlot{QString::fromLatin1(attribute), role, form, keepsFragment};
    };
    // Asked for every element of every page, twice: the lists are made once.
    static const std::vector<LinkSlot> kNone;
    static const std::vector<LinkSlot> kBackground = {slot("background", LinkRole::Requisite)};
    static const std::vector<LinkSlot> kSrcListed = {slot("src", LinkRole::Listed)};
    static const std::vector<LinkSlot> kSrcAndDataSrcListed = {
        slot("src", LinkRole::Listed), slot("data-src", LinkRole::Listed)};
    static const std::vector<LinkSlot> kSrcAndDataSrcRequisite = {
        slot("src", LinkRole::Requisite), slot("data-src", LinkRole::Requisite)};
    static const std::vector<LinkSlot> kImg = {
        slot("src", LinkRole::Requisite), slot("data-src", LinkRole::Requisite),
        slot("data-lazy-src", LinkRole::Requisite), slot("data-original", LinkRole::Requisite)};
    static const std::vector<LinkSlot> kHrefRequisite = {slot("href", LinkRole::Requisite)};
    static const std::vector<LinkSlot> kHrefAndImageSrcSetRequisite = {
        slot("href", LinkRole::Requisite), slot("imagesrcset", LinkRole::Requisite, Form::SrcSet)};
    static const std::vector<LinkSlot> kHrefListed = {slot("href", LinkRole::Listed)};
    static const std::vector<LinkSlot> kSrcRequisite = {slot("src", LinkRole::Requisite)};
    static const std::vector<LinkSlot> kVideo = {slot("poster", LinkRole::Requisite),
                                                 slot("src", LinkRole::Requisite)};
    static const std::vector<LinkSlot> kData = {slot("data", LinkRole::Requisite)};
    static const std::vector<LinkSlot> kPictureSource = {
        slot("srcset", LinkRole::Requisite, Form::SrcSet),
        slot("data-srcset", LinkRole::Requisite, Form::SrcSet)};
    static const std::vector<LinkSlot> kSvgHref = {
        slot("href", LinkRole::Requisite, Form::Url, true),
        slot("xlink:href", LinkRole::Requisite, Form::Url, true)};

    if (tag == QLatin1String("BODY") || tag == QLatin1String("TABLE") || tag == QLatin1String("TD"))
        return kBackground;
    if (tag == QLatin1String("FRAME"))
        return kSrcListed;
    if (tag == QLatin1String("SCRIPT"))
        return kSrcRequisite;
    if (tag == QLatin1String("IFRAME"))
        return kSrcAndDataSrcListed;
    if (tag == QLatin1String("IMG"))
        return kImg;
    if (tag == QLatin1String("LINK")) {
        if (!LoadsARequisite(AttributeText(element, QStringLiteral("rel"))))
            return kHrefListed;
        return element.getAttribute(QStringLiteral("imagesrcset")).toString().isEmpty()
            ? kHrefRequisite
            : kHrefAndImageSrcSetRequisite;
    }
    if (tag == QLatin1String("A"))
        return kHrefListed;
    if (tag == QLatin1String("INPUT"))
        return AttributeText(element, QStringLiteral("type")).trimmed().toLower()
                == QLatin1String("image")
            ? kSrcRequisite
            : kNone;
    if (tag == QLatin1String("VIDEO"))
        return kVideo;
    if (tag == QLatin1String("AUDIO") || tag == QLatin1String("TRACK")
        || tag == QLatin1String("EMBED"))
        return kSrcRequisite;
    if (tag == QLatin1String("OBJECT"))
        return kData;
    if (tag == QLatin1String("SOURCE")) {
        const html::Element parent = element.parentElement();
        if (!parent.isNull() && parent.tagName() == QLatin1String("PICTURE"))
            return kPictureSource;
        return kSrcAndDataSrcRequisite;
    }
    if (tag == QLatin1String("USE") || tag == QLatin1String("IMAGE"))
        return kSvgHref;
    return kNone;
}

const QStringList& DroppedAttributesOf(const QString& tag)
{
    static const QStringList kNone;
    static const QStringList kImg = {QStringLiteral("srcset"), QStringLiteral("data-srcset")};
    return tag == QLatin1String("IMG") ? kImg : kNone;
}

QString DocumentBase(const html::Document& doc, const QString& protocol,
                     const QString& siteHostDir, const QString& landed)
{
    const html::ElementCollection bases = doc.all().tags(QStringLiteral("BASE"));
    for (int i = 0; i < bases.length(); ++i) {
        try {
            const QString href = bases.item(i).getAttribute(QStringLiteral("href")).toString();
            if (href.trimmed().isEmpty())
                continue;
            const QString base = ResolveLinkUrl(protocol, siteHostDir, landed, href.trimmed());
            if (!base.isEmpty() && !base.startsWith(u'#'))
                return base;
        } catch (const std::exception&) {
        }
        break; // only the first <base> with an href counts
    }
    return landed;
}

std::vector<SrcSetCandidate> ParseSrcSet(const QString& value)
{
    std::vector<SrcSetCandidate> candidates;
    const qsizetype n = value.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && (IsAsciiBlank(value[i]) || value[i] == u','))
            ++i;
        if (i >= n)
            break;
        const qsizetype urlStart = i;
        while (i < n && !IsAsciiBlank(value[i]))
            ++i;
        SrcSetCandidate candidate;
        candidate.url = value.mid(urlStart, i - urlStart);
        if (candidate.url.endsWith(u',')) {
            while (candidate.url.endsWith(u','))
                candidate.url.chop(1);
            candidates.push_back(candidate);
            continue;
        }
        const qsizetype descriptorStart = i;
        int depth = 0;
        while (i < n && (value[i] != u',' || depth > 0)) {
            if (value[i] == u'(')
                ++depth;
            else if (value[i] == u')' && depth > 0)
                --depth;
            ++i;
        }
        candidate.descriptor = value.mid(descriptorStart, i - descriptorStart).trimmed();
        candidates.push_back(candidate);
    }
    return candidates;
}

QString FormatSrcSet(const std::vector<SrcSetCandidate>& candidates)
{
    QStringList parts;
    for (const SrcSetCandidate& c : candidates)
        parts << (c.descriptor.isEmpty() ? c.url : c.url + u' ' + c.descriptor);
    return parts.join(QStringLiteral(", "));
}

} // namespace sm

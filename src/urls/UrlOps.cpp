#include "urls/UrlOps.h"

#include "runtime/AsciiText.h"
#include "runtime/Error.h"
#include "runtime/PathText.h"
#include "urls/UrlPath.h"
#include "urls/UrlText.h"

#include <QStringList>
#include <QVarLengthArray>

#include <algorithm>

namespace sm {

namespace {

// A character's upper-case form as QChar::toUpper gives it, ASCII without the table look-up.
char16_t UpperOf(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x80 ? char16_t(AsciiUpper(char(u))) : c.toUpper().unicode();
}

// Case is ignored by comparing the upper-case form of each UTF-16 unit, so positions in the
// haystack stay what they are (a full case mapping could change the length of the text).
int IndexOfIgnoringCase(const QString& text, const QString& what, int from = 0)
{
    const int n = text.size();
    const int m = what.size();
    if (m == 0)
        return from <= n ? from : -1;
    QVarLengthArray<char16_t, 32> upper(m);
    for (int k = 0; k < m; ++k)
        upper[k] = UpperOf(what.at(k));
    for (int i = from; i + m <= n; ++i) {
        int k = 0;
        while (k < m && UpperOf(text.at(i + k)) == upper[k])
            ++k;
        if (k == m)
            return i;
    }
    return -1;
}

void RemoveFirstIgnoringCase(QString& text, const QString& what)
{
    const int at = IndexOfIgnoringCase(text, what);
    if (at >= 0)
        text.remove(at, what.size());
}

void StripAboutMarkers(QString& text)
{
    RemoveFirstIgnoringCase(text, QStringLiteral("about:blank"));
    RemoveFirstIgnoringCase(text, QStringLiteral("about:"));
}

QString& CdnBase()
{
    // The environment may point it elsewhere (a mirror of the CDN, or a test server).
    static QString base = qEnvironmentVariableIsEmpty("SITEMIRROR_JQUERY_CDN_BASE")
        ? QStringLiteral("http://code.jquery.com/")
        : qEnvironmentVariable("SITEMIRROR_JQUERY_CDN_BASE");
    return base;
}

// Lexical resolution of an absolute native path: empty segments and "." go, ".." takes the
// segment before it. Returns false when a ".." would climb above "/". The kernel resolves ".."
// through the folders that exist, so a path is only trusted in this resolved form.
bool ResolveSegments(QStringView path, QList<QStringView>& segments)
{
    segments.clear();
    for (const QStringView part : path.split(u'/')) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (segments.isEmpty())
                return false;
            segments.removeLast();
            continue;
        }
        segments.append(part);
    }
    return true;
}

// The local file for the URL text that follows the site host directory, or none when it
// would not lie under the save root. Backslashes count as "/" (as they do in an http path) and
// colons are dropped before the path is resolved, so that no ".:" segment can turn into ".."
// after the check.
std::optional<QString> MapUnderSaveRoot(const QString& urlRest, const QString& baseSaveDir,
                                        bool createFolders)
{
    QString rest = urlRest;
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    rest.remove(QLatin1Char(':'));

    // The segments are views into these texts.
    QList<QStringView> rootSegments;
    if (!ResolveSegments(baseSaveDir, rootSegments))
        return std::nullopt;
    QString root = baseSaveDir;
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');

    const QString full = root + rest;
    QList<QStringView> segments;
    if (!ResolveSegments(full, segments))
        return std::nullopt;
    if (segments.size() < rootSegments.size())
        return std::nullopt;
    for (int i = 0; i < rootSegments.size(); ++i) {
        if (segments.at(i) != rootSegments.at(i))
            return std::nullopt;
    }

    // The part below the save root, with the save root written as the caller gave it.
    QString result = root;
    for (qsizetype i = rootSegments.size(); i < segments.size(); ++i) {
        if (i > rootSegments.size())
            result += QLatin1Char('/');
        result += segments.at(i);
    }
    const QString lastPart = rest.section(QLatin1Char('/'), -1);
    const bool isFolder = rest.isEmpty() || rest.endsWith(QLatin1Char('/'))
                          || lastPart == QLatin1String(".") || lastPart == QLatin1String("..");
    if (isFolder && !result.endsWith(QLatin1Char('/')))
        result += QLatin1Char('/');

    if (createFolders)
        path::ForceDirectories(path::ExtractFileDir(result));
    return result;
}

std::optional<QString> UrlToLocalPathImpl(QString url, const CopyLayout& layout,
                                          LocalPathMode mode, bool createFolders)
{
    std::optional<QString> result;
    if (url.isEmpty())
        return result;

    url.remove(QLatin1Char('?'));
    const QString ext = AsciiLower(path::ExtractFileExt(url)); // throws on invalid characters

    if (url.startsWith(layout.hostFolder))
        result = MapUnderSaveRoot(url.mid(layout.hostFolder.size()), layout.saveRoot,
                                  createFolders);

    const bool fallbacks = mode == LocalPathMode::WithFallbacks;
    if (fallbacks && !result && !layout.topFolder.isEmpty()) {
        const int at = url.indexOf(layout.topFolder);
        if (at >= 0) {
            const QString inSite = layout.sourceFolder + url.mid(at + layout.topFolder.size());
            result = UrlToLocalPathImpl(inSite, layout, LocalPathMode::SiteTree, createFolders);
        }
    }

    if (fallbacks && url.startsWith(CdnBase()) && ext == QLatin1String(".js")) {
        if (createFolders)
            path::ForceDirectories(layout.otherFilesFolder);
        // The file name stops at the last "/", backslash or ":", so it holds none of them.
        result = layout.otherFilesFolder + path::ExtractFileName(url);
    }
    return result;
}

} // namespace

QString CutAtFragment(const QString& url)
{
    const qsizetype hash = url.indexOf(QLatin1Char('#'));
    return hash < 0 ? url : url.left(hash);
}

QString LandedUrl(const QString& finalUrl, const QString& fallback)
{
    const QString landed = CutAtFragment(finalUrl);
    return landed.isEmpty() ? fallback : landed;
}

QString LandedUrl(const std::optional<Url>& finalUrl, const QString& askedUrl)
{
    return finalUrl ? finalUrl->withoutFragment().text() : CutAtFragment(askedUrl);
}

bool ContainsIgnoringCase(const QString& text, const QString& what)
{
    return IndexOfIgnoringCase(text, what) >= 0;
}

void SplitUrlParams(QString& url, QString& params)
{
    params.clear();
    StripAboutMarkers(url);

    QString query = uri::Params(url);
    if (query.isEmpty())
        return;
    RemoveFirstIgnoringCase(url, query);
    if (url.endsWith(QLatin1Char('?'))) {
        url.chop(1);
        query.prepend(QLatin1Char('?'));
    }
    if (url.startsWith(QLatin1Char('"')))
        url.remove(0, 1);
    params = query;
}

QString DecodeUrl(const QString& text)
{
    if (text.isEmpty())
        return QString();
    const QString decoded = uri::URLDecodeKeepingRaw(text);
    return decoded.isEmpty() ? text : decoded;
}

namespace {

// The character that the path rules refuse in a name for which c is the escape's first hex
// digit and d its second, or 0.
char16_t RefusedCharOfEscape(QChar c, QChar d)
{
    const char16_t hi = c.unicode();
    const char16_t lo = d.toUpper().unicode();
    if (hi == u'2' && lo == u'2')
        return u'"';
    if (hi == u'3' && lo == u'C')
        return u'<';
    if (hi == u'3' && lo == u'E')
        return u'>';
    if (hi == u'7' && lo == u'C')
        return u'|';
    return 0;
}

bool IsRefusedLinkChar(QChar c)
{
    return c == u'"' || c == u'<' || c == u'>' || c == u'|';
}

} // namespace

QString DecodeUrlForFileName(const QString& url)
{
    QString out;
    qsizetype from = 0;
    for (qsizetype i = 0; i + 2 < url.size(); ++i) {
        if (url.at(i) != u'%' || RefusedCharOfEscape(url.at(i + 1), url.at(i + 2)) == 0)
            continue;
        out += DecodeUrl(url.mid(from, i - from));
        out += u'%';
        out += url.at(i + 1);
        out += url.at(i + 2).toUpper();
        from = i + 3;
        i += 2;
    }
    if (from == 0)
        return DecodeUrl(url);
    return out + DecodeUrl(url.mid(from));
}

QString EscapeRefusedLinkChars(const QString& link)
{
    const qsizetype hash = link.indexOf(u'#');
    const QStringView beforeFragment = QStringView(link).left(hash < 0 ? link.size() : hash);
    if (std::none_of(beforeFragment.begin(), beforeFragment.end(), IsRefusedLinkChar))
        return link;
    QString out;
    out.reserve(link.size() + 8);
    for (const QChar c : beforeFragment) {
        if (IsRefusedLinkChar(c)) {
            const char byte = char(c.unicode());
            uri::AppendPercentEscaped(out, QByteArrayView(&byte, 1));
        } else {
            out += c;
        }
    }
    out += QStringView(link).mid(beforeFragment.size());
    return out;
}

QString DisplayUrl(const QString& url)
{
    const QString decoded = DecodeUrl(url);
    QString out;
    out.reserve(decoded.size());
    for (const QChar c : decoded) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F) {
            const char byte = char(u);
            uri::AppendPercentEscaped(out, QByteArrayView(&byte, 1));
        } else {
            out += c;
        }
    }
    return out;
}

QString MakePageUrl(const QString& url, bool fileNameFlag, const QString& defaultFileName,
                    const RedirectProbe& probe)
{
    QString u = url;
    QString query;
    SplitUrlParams(u, query);
    QString d = DecodeUrl(query);

    if (!d.isEmpty()) {
        uri::FieldSplitOptions options;
        options.separators = QStringLiteral("#&");
        options.leadingBlanks = QStringLiteral(" ");
        options.decode = true;
        options.stripQuotes = false;
        const QStringList fields = uri::SplitHttpFields(d, options);
        if (!fields.isEmpty()) {
            const QString& first = fields.first();
            if (first.startsWith(QLatin1String("?p=")) || first.startsWith(QLatin1String("?page_id="))) {
                d = first;
            } else if (ContainsIgnoringCase(d, QStringLiteral("viewtopic"))) {
                // the whole query stays
            } else if (AsciiLower(u.right(4)) == QLatin1String(".cgi")) {
                d = CutAtFragment(d);
            } else {
                d.clear();
            }
        }

        const QString defaultExt = path::ExtractFileExt(defaultFileName);
        if (!d.isEmpty()) {
            if (fileNameFlag) {
                d.remove(0, 1);
                d.remove(QLatin1Char(':'));
            }
            return u + d + defaultExt;
        }
        if (!u.endsWith(QLatin1Char('/')))
            return u + defaultExt;
        return u + defaultFileName;
    }

    u = CutAtFragment(u);
    if (path::ExtractFileExt(u).isEmpty() && !defaultFileName.isEmpty()) {
        if (u.endsWith(QLatin1Char('/'))) {
            u += defaultFileName;
        } else {
            if (probe)
                u = probe(u);
            if (u.endsWith(QLatin1Char('/')))
                u += defaultFileName;
            else
                u += path::ExtractFileExt(defaultFileName);
        }
    }
    return u;
}

bool HasOtherScheme(const QString& link)
{
    // The URL parser strips C0 controls and spaces at both ends and drops every tab and line
    // break; a scheme is an ASCII letter, then letters, digits, "+", "-" or ".", then ":".
    const auto ignoredInside = [](char16_t u) { return u == u'\t' || u == u'\n' || u == u'\r'; };
    QString scheme;
    for (const QChar c : link) {
        const char16_t u = c.unicode();
        if (scheme.isEmpty() && u <= 0x20)
            continue;
        if (ignoredInside(u))
            continue;
        if (u == u':')
            return !scheme.isEmpty() && scheme != QLatin1String("http")
                && scheme != QLatin1String("https");
        const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        const bool more = (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.';
        if (!letter && (scheme.isEmpty() || !more))
            return false;
        scheme += QChar(letter ? (u | 0x20) : u);
    }
    return false;
}

QString ResolveLinkUrl(const QString& protocol, const QString& siteHostDir, const QString& baseUrl,
                       const QString& link)
{
    QString scheme = protocol;
    if (!scheme.endsWith(QLatin1Char(':')))
        scheme += QLatin1Char(':');
    if (baseUrl.isEmpty() || link.isEmpty())
        return QString();
    if (HasOtherScheme(link))
        return QString();
    if (link.startsWith(siteHostDir))
        return EscapeRefusedLinkChars(link);

    // The document model hands a link over as written: no "about:" marker stands in front of
    // it, and one that stands inside it is part of its path.
    QString rest = EscapeRefusedLinkChars(link);

    if (rest.startsWith(QLatin1String("//")))
        return scheme + rest;
    if (rest.startsWith(QLatin1Char('/')))
        return siteHostDir + rest.mid(1);
    if (rest.startsWith(QLatin1String("./")))
        return path::GetDirectoryName(baseUrl) + QLatin1Char('/') + rest.mid(2);
    if (rest.startsWith(QLatin1String("../"))) {
        // One directory step more than "../" prefixes: the first step leaves the document.
        QString folder = baseUrl;
        for (;;) {
            // Climbed past the scheme: nothing is left to take the directory part of, and such a
            // link has left the site.
            if (folder.trimmed().isEmpty())
                return QString();
            folder = path::GetDirectoryName(folder);
            if (!rest.startsWith(QLatin1String("../")))
                break;
            rest.remove(0, 3);
        }
        folder += QLatin1Char('/');
        if (ContainsIgnoringCase(folder, siteHostDir))
            return folder + rest;
        return QString();
    }
    if (rest.contains(QLatin1String("://")))
        return rest;
    if (rest.startsWith(QLatin1Char('#')))
        return rest;
    return path::GetDirectoryName(baseUrl) + QLatin1Char('/') + rest;
}

std::optional<QString> UrlToLocalPath(const QString& url, const CopyLayout& layout,
                                      LocalPathMode mode, LocalFolders folders)
{
    return UrlToLocalPathImpl(url, layout, mode, folders == LocalFolders::Create);
}

QString MakeRelativePath(const QString& baseSaveDir, const QString& fromFile, const QString& toFile)
{
    if (toFile.isEmpty())
        return QString();

    QString folder = path::ExtractFileDir(fromFile);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');

    // Only a pair under one save root has a relative link; anything else keeps its full path.
    if (baseSaveDir.isEmpty() || !toFile.startsWith(baseSaveDir) || !folder.startsWith(baseSaveDir))
        return toFile;

    QString up;
    while (!toFile.startsWith(folder)) {
        const QString parent = path::ParentFolder(folder);
        if (parent == folder || !parent.startsWith(baseSaveDir))
            return toFile;
        up.prepend(QStringLiteral("../"));
        folder = parent;
    }
    return up + toFile.mid(folder.size());
}

QString EncodeLocalLink(const QString& relativeLink, LinkContext context)
{
    const bool css = context == LinkContext::CssUrl;
    const bool srcSet = context == LinkContext::SrcSet;
    QString out;
    out.reserve(relativeLink.size());
    const int last = relativeLink.size() - 1;
    for (int i = 0; i <= last; ++i) {
        const QChar c = relativeLink.at(i);
        const ushort code = c.unicode();
        bool escape = false;
        switch (code) {
        case '%':
        case '#':
        case '?':
        case '\\': // a browser reads it as "/" in a link, and as an escape in CSS
            escape = true;
            break;
        case ' ':
            // A URL parser strips blanks at the ends of an attribute value.
            escape = css || srcSet || i == 0 || i == last;
            break;
        case ',':
            escape = srcSet;
            break;
        case '"':
        case '\'':
        case '(':
        case ')':
            escape = css;
            break;
        default:
            // Control characters are dropped or cut at by URL and CSS parsers alike.
            escape = code < 0x20 || code == 0x7F;
            break;
        }
        if (escape) {
            const char byte = char(code); // ASCII: escaped characters are all below U+0080
            uri::AppendPercentEscaped(out, QByteArrayView(&byte, 1));
        } else
            out += c;
    }
    return out;
}

QString JQueryCdnBaseUrl()
{
    return CdnBase();
}

void SetJQueryCdnBaseUrl(const QString& baseUrl)
{
    CdnBase() = baseUrl;
}

} // namespace sm

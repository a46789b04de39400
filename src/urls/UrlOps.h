#pragma once
// Page URL normalisation and decoding, link resolution, local path mapping and relative links.
#include "urls/Url.h"

#include <QString>

#include <functional>
#include <optional>

namespace sm {

// url up to its first "#": what is fetched, without the part of it the fragment names.
QString CutAtFragment(const QString& url);

// Where a fetch landed after its redirects (its final URL without fragment), or fallback when
// the fetch tells none: what a page's links are resolved against.
QString LandedUrl(const QString& finalUrl, const QString& fallback);
// Where a fetch of askedUrl landed: the final URL without fragment when redirects moved it,
// else askedUrl up to its fragment, in the form the caller knows the page by.
QString LandedUrl(const std::optional<Url>& finalUrl, const QString& askedUrl);

// Whether text holds what, letter case ignored by comparing the upper-case form of each UTF-16
// unit; allocates nothing.
bool ContainsIgnoringCase(const QString& text, const QString& what);

// Removes the first "about:blank", then the first "about:" (ignoring case), and cuts the query
// off url into params (with a leading "?" when the URL was left ending in "?").
void SplitUrlParams(QString& url, QString& params);

// Percent-decoded text, or the input when decoding yields nothing. Characters that were not
// percent-encoded are kept as they are.
QString DecodeUrl(const QString& text);

// The decoded URL that a local file is named from: DecodeUrl, except that the escape of a
// character that the path rules refuse in a name ('"' %22, "<" %3C, ">" %3E, "|" %7C, hex digits
// in either case) stays an escape, in upper case. The file is named with the escape; the link
// written to it escapes its "%" (EncodeLocalLink), which a browser decodes back to that name.
QString DecodeUrlForFileName(const QString& url);

// link with every raw '"', "<", ">" and "|" before its fragment percent-escaped (%22, %3C, %3E,
// %7C), as a browser asks for it: the markup may hold them raw, the URL that is fetched, listed
// and named a file from never does. The fragment is neither fetched nor named a file from: it
// stays as written.
QString EscapeRefusedLinkChars(const QString& link);

// The URL as the terminal shows it: percent-decoded (DecodeUrl), except that a control
// character the decoding gives (a NUL from "%00") is written back as its escape, so that
// nothing unprintable reaches the screen.
QString DisplayUrl(const QString& url);

// Asks the server whether url redirects to url + "/": that URL when it does, else url.
using RedirectProbe = std::function<QString(const QString& url)>;

// The form under which the program knows a page (crawl form: fileNameFlag false, empty default
// name; download form: fileNameFlag true, "index.html"). In the download form a URL without
// extension or final "/" is probed; without a probe it counts as not redirected. Throws
// sm::Error as the field splitter and the path text do.
QString MakePageUrl(const QString& url, bool fileNameFlag, const QString& defaultFileName,
                    const RedirectProbe& probe = {});

// Whether link begins with a scheme other than http and https (about:, javascript:, data:,
// blob:, mailto:, tel:, ftp: ...), read as the HTML standard's URL parser reads it: blanks and
// control characters at either end and tabs and line breaks inside ignored, letter case too.
// Such a link names no page or file of a site: it is kept exactly as written.
bool HasOtherScheme(const QString& link);

// Absolute URL of link as it stands in the document at baseUrl; empty when the link is empty,
// climbs out of the site or has another scheme than http(s) (HasOtherScheme): the caller keeps
// it as written. A fragment-only link comes back as it is. The raw characters that
// EscapeRefusedLinkChars escapes come back escaped.
QString ResolveLinkUrl(const QString& protocol, const QString& siteHostDir, const QString& baseUrl,
                       const QString& link);

// Where a copy keeps its files: what the URLs of the mapped site start with, the folders of its
// start page, and its folders on disk.
struct CopyLayout {
    QString hostFolder;       // scheme "://" host [":" port] "/": the URLs the save root holds
    QString sourceFolder;     // the folder URL of the start page, ending in "/"
    QString topFolder;        // "/" its first path segment "/", or empty
    QString saveRoot;         // the copy's folder, ending in "/"
    QString otherFilesFolder; // the folder of the files of other places, ending in "/"
};

// Which URLs have a local file: only those of the mapped site's tree, or also the path of
// another host or scheme under the site's top folder (drawn into the start page's folder) and
// the scripts of the jQuery CDN (in the other-files folder).
enum class LocalPathMode { SiteTree, WithFallbacks };
// Whether the mapping makes the folders of the path it gives.
enum class LocalFolders { Leave, Create };

// Local file of an absolute URL under the save root (native path, "." and ".." resolved), or
// none when the URL is not part of the copy or would climb out of the save root (a mapped file
// is never an empty name: the site root itself maps to the save root). The URL is the text a
// file is named from (DecodeUrlForFileName), which need not be a valid URL any more. Throws
// sm::Error when the URL holds a character no path may hold; then no folder is made.
std::optional<QString> UrlToLocalPath(const QString& url, const CopyLayout& layout,
                                      LocalPathMode mode,
                                      LocalFolders folders = LocalFolders::Leave);

// Relative link with "/" separators from fromFile to toFile; empty when toFile is empty.
QString MakeRelativePath(const QString& baseSaveDir, const QString& fromFile, const QString& toFile);

// A relative link to a local file (the file named from the decoded URL), written so that a
// browser decodes it back to that name: "%", "#", "?", backslashes, control characters and
// blanks at either end percent-escaped; for an unquoted CSS url() also every blank, quotes and
// parentheses; for a URL in a srcset list also every blank and comma (either would end the URL
// there). Other characters, non-ASCII ones included, stay raw.
enum class LinkContext { HtmlAttribute, CssUrl, SrcSet };
QString EncodeLocalLink(const QString& relativeLink, LinkContext context);

// The base URL of the jQuery CDN (http form, ending in "/"): "http://code.jquery.com/", or the
// value of the environment variable SITEMIRROR_JQUERY_CDN_BASE; tests point it at a loopback
// server.
QString JQueryCdnBaseUrl();
void SetJQueryCdnBaseUrl(const QString& baseUrl);

} // namespace sm

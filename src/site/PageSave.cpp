#include "site/PageSave.h"

#include "documents/HtmlDocument.h"
#include "runtime/AsciiText.h"
#include "runtime/CodePages.h"
#include "runtime/Error.h"
#include "runtime/PartFile.h"
#include "runtime/Regex.h"
#include "runtime/TextLines.h"


namespace sm {

namespace {

bool IsSharingOrAdBlock(const html::Element& e)
{
    if (e.className() == QLatin1String("sharedaddy sd-sharing-enabled"))
        return true;
    if (e.className() == QLatin1String("share-button sectionfooter"))
        return true;
    return e.tagName() == QLatin1String("INS") && e.className() == QLatin1String("adsbygoogle");
}

// Removes the known sharing and advertising blocks, walking from the last element to the first:
// the indices still to be visited stay valid, and whatever a block holds is looked at before the
// block itself. False when an element could not be examined or removed; the pass then goes on
// with the next element.
bool RemoveSharingAndAdBlocks(html::Document& doc)
{
    bool ok = true;
    try {
        const html::ElementCollection all = doc.all();
        for (int i = all.length() - 1; i >= 0; --i) {
            try {
                html::Element e = all.item(i);
                if (IsSharingOrAdBlock(e))
                    e.setOuterHTML(QString());
            } catch (...) {
                ok = false;
            }
        }
    } catch (...) {
        ok = false;
    }
    return ok;
}

// The doctype to put back from the loader's DOCTYPE line. The line is whatever line of the page
// held the doctype, and on a minified page that line is the whole page: only the declaration
// itself, from "<!DOCTYPE" to its ">", goes back in front of the markup. A line that holds
// nothing but the declaration goes back as it was. A declaration that the line does not close
// (its system identifier stands on the next line) is closed with ">", so that it cannot swallow
// the root element's start tag.
QString DoctypeToRestore(const QString& line)
{
    const int start = line.indexOf(QLatin1String("<!DOCTYPE"), 0, Qt::CaseInsensitive);
    if (start < 0)
        return line;
    const int close = line.indexOf(u'>', start);
    QString declaration;
    int end; // one past the declaration in line
    if (close >= 0) {
        declaration = line.mid(start, close + 1 - start);
        end = close + 1;
    } else {
        int last = line.size();
        while (last > start && IsAsciiBlank(line[last - 1]))
            --last;
        declaration = line.mid(start, last - start) + u'>';
        end = line.size();
    }
    bool onlyBlanksAround = close >= 0;
    for (int i = 0; onlyBlanksAround && i < start; ++i)
        onlyBlanksAround = IsAsciiBlank(line[i]);
    for (int i = end; onlyBlanksAround && i < line.size(); ++i)
        onlyBlanksAround = IsAsciiBlank(line[i]);
    return onlyBlanksAround ? line : declaration;
}

// Cuts the hosting service's marked advertising blocks out of the text. Every match of the text
// as it stood before any change removes the first occurrence of its text (exact letter case) from
// the current text. The text stays joined between the steps: it has CR LF after every line and a
// block neither starts after a CR nor ends before an LF, so splitting it into lines and joining
// them again after each removal would give the same text.
QString CutGeoguideBlocks(const QString& joined)
{
    // Every match holds the start mark; most pages have none, and the search costs less.
    if (!joined.contains(QLatin1String("<!-- geoguide start -->"), Qt::CaseInsensitive))
        return joined;
    const QStringList matches = regex::AllMatches(
        QStringLiteral("<\\!-- geoguide start -->.+?<\\!-- geoguide end -->"),
        regex::IgnoreCase | regex::SingleLine, joined);
    QString text = joined;
    for (const QString& found : matches) {
        const int at = text.indexOf(found, 0, Qt::CaseSensitive);
        if (at >= 0)
            text.remove(at, found.size());
    }
    return text;
}

QString AssemblePage(html::Document& doc, const QString& doctypeLine)
{
    const html::Element body = doc.body();
    if (body.isNull())
        throw Error(QStringLiteral("The page has no body element"));
    const html::Element root = body.parentElement();
    if (root.isNull())
        throw Error(QStringLiteral("The body element has no parent element"));

    QString page = text::NormalizeLines(root.outerHTML());
    if (doc.all().tags(QStringLiteral("DOCTYPE")).length() == 0 && !doctypeLine.isEmpty())
        page.prepend(DoctypeToRestore(doctypeLine) + QLatin1String("\r\n")); // one line

    return CutGeoguideBlocks(page);
}

void WritePageFile(const QString& pageFile, const QString& text, int codePage)
{
    const bool withBom = !codepage::ByteOrderMark(codePage).isEmpty();
    const QByteArray bytes =
        codepage::Encode(text, codePage, withBom, codepage::Unmappable::CharRef);

    WriteFileReplacing(pageFile, bytes);
}

} // namespace

PageSaveOutcome CleanAndSavePage(html::Document& doc, const QString& pageFile,
                                 const QString& doctypeLine, int codePage)
{
    // A failure of the removal pass still saves the page (with whatever blocks remain), but the
    // stage reports it.
    const bool removed = RemoveSharingAndAdBlocks(doc);
    try {
        WritePageFile(pageFile, AssemblePage(doc, doctypeLine), codePage);
    } catch (const Error& e) {
        return {PageSaveOutcome::Kind::NotWritten, e.message()};
    } catch (const std::exception& e) {
        return {PageSaveOutcome::Kind::NotWritten, QString::fromLocal8Bit(e.what())};
    }
    if (!removed)
        return {PageSaveOutcome::Kind::SavedBlocksLeft,
                QStringLiteral("a sharing or advertising block could not be removed")};
    return {};
}

} // namespace sm

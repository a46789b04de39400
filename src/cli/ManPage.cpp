/*
 * Builds the manual page as one roff string, section by section in reading order. The options, the
 * Wget answers and the exit statuses are read from their tables, so a new row appears here without
 * an edit; the description, environment, files and examples are written out below. The small
 * helpers build on each other: the font helpers escape the plain text they are given, and Tagged
 * joins a finished tag to a text that it escapes itself. A piece of text has to pass through the
 * escaping once, because a second pass would escape the backslashes of the first.
 */
#include "cli/ManPage.h"

#include "cli/CommandLine.h"
#include "cli/Options.h"

#include <QStringList>

namespace sm::cli {

namespace {

// Text set as roff: backslashes and minus signs escaped (a plain "-" may print as a hyphen,
// which does not paste back into a shell), a line never starting with a control character.
QString Roff(const QString& text)
{
    QString out = text;
    // Backslashes have to go first, since the later steps add backslashes of their own. "-l"
    // becomes "\-l"; with the two replacements swapped it would end as "\e-l".
    out.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    out.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    // Only the start of text is looked at, so text must be a single line. ".gif" becomes "\&.gif":
    // roff prints nothing for \&, but the dot no longer opens a request.
    if (out.startsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char('\'')))
        out.prepend(QStringLiteral("\\&"));
    return out;
}

// Takes plain text and gives finished roff, which must not be escaped again. \fR goes back to
// roman, so one font cannot be nested in another.
QString Bold(const QString& text)
{
    return QStringLiteral("\\fB") + Roff(text) + QStringLiteral("\\fR");
}

QString Italic(const QString& text)
{
    return QStringLiteral("\\fI") + Roff(text) + QStringLiteral("\\fR");
}

// The tag of one option, ready for Tagged: for the depth it is -l and --depth in bold, split by a
// comma, then N in italics. A switch has an empty value name and ends after its names.
QString OptionHead(const OptionEntry& entry)
{
    QStringList names;
    for (const QString& name : entry.names)
        names << Bold(OptionName(name));
    QString head = names.join(QStringLiteral(", "));
    if (!entry.valueName.isEmpty())
        head += QLatin1Char(' ') + Italic(entry.valueName);
    return head;
}

QString Paragraph(const QString& text)
{
    // The line break matters to what follows: the next piece mostly opens with a request such as
    // .TP, which roff knows only at the start of a line.
    return Roff(text) + QLatin1Char('\n');
}

// tag is finished roff and must be one line, because .TP takes just the next line as the tag; text
// is plain and gets escaped here.
QString Tagged(const QString& tag, const QString& text)
{
    return QStringLiteral(".TP\n") + tag + QLatin1Char('\n') + Paragraph(text);
}

} // namespace

QString ManPage()
{
    QString page;
    // These literals are roff already, so only the version goes through Roff. The empty argument
    // is the date of the page.
    page += QStringLiteral(".TH SITEMIRROR\\-CLI 1 \"\" \"sitemirror %1\" \"User Commands\"\n")
                .arg(Roff(QString::fromLatin1(kVersion)));
    page += QStringLiteral(".SH NAME\nsitemirror\\-cli \\- make an offline copy of a small web "
                           "site\n");

    // Written as finished roff and appended as it stands; .br puts each form of the command on a
    // line of its own.
    page += QStringLiteral(".SH SYNOPSIS\n.B sitemirror\\-cli\n[\\fIOPTION\\fR]... \\fIURL\\fR\n"
                           ".br\n.B sitemirror\\-cli\n\\fB\\-\\-update\\fR|\\fB\\-\\-continue\\fR "
                           "[\\fIOPTION\\fR]... \\fICOPY\\-FOLDER\\fR\n"
                           ".br\n.B sitemirror\\-cli\n\\fB\\-\\-verify\\fR "
                           "[\\fIOPTION\\fR]... \\fICOPY\\-FOLDER\\fR\n");

    page += QStringLiteral(".SH DESCRIPTION\n");
    page += Paragraph(QStringLiteral(
        "sitemirror-cli is the terminal form of sitemirror. It makes the page list of a small "
        "web site, starting at URL and following its links up to the given depth (0 to 3), "
        "then downloads every listed page with the images, style sheets and scripts it needs. "
        "The pages are saved in the code page they came in, and their links are rewritten to "
        "point at each other on disk, so that a browser opens the copy from disk."));
    // The option name fills %1 before Paragraph escapes the text, so its dashes are escaped along
    // with the rest.
    page += QStringLiteral(".PP\n") + Paragraph(QStringLiteral(
        "URL must use http or https and name a host. Status lines and progress go to standard "
        "error: on a terminal as one line redrawn in place (the pass: list, pages or sheets; "
        "the pages done of all, with a bar from 80 columns on; the bytes that arrived and "
        "their rate; then the file being fetched, shortened in its middle to fit), otherwise "
        "as plain lines, one per page. The page list (with %1) or the path of "
        "jump_downloadpage.html goes to standard output. After every run, done, failed or "
        "cancelled, standard error gets a closing report: the counts, the time, where the "
        "copy is, and one line per item that failed, with its URL and the cause (what a quota "
        "left out in one line). After Ctrl+C it ends with the command that finishes the copy, "
        "sitemirror-cli --continue DIR/000/HOST, also with -q.")
                                                        .arg(OptionName(OptionId::ListOnly)));

    page += QStringLiteral(".SH OPTIONS\n");
    for (const OptionEntry& entry : OptionTable()) {
        if (entry.listing == OptionListing::Hidden)
            continue;
        // An empty manText means that the short help text serves for both places.
        page += Tagged(OptionHead(entry), entry.manText.isEmpty() ? entry.help : entry.manText);
    }

    page += QStringLiteral(".SH WGET OPTIONS\n");
    page += Paragraph(QStringLiteral(
        "Options of GNU Wget that this program does not take under their name are known, so "
        "that a Wget user's habits get an answer rather than a bare error:"));
    for (const WgetOption& entry : WgetOptionTable()) {
        QStringList names;
        for (const QString& name : entry.names)
            names << Bold(WgetSpelling(name));
        QString head = names.join(QStringLiteral(", "));
        if (entry.takesValue)
            head += QLatin1Char(' ') + Italic(QStringLiteral("VALUE"));
        QString text;
        // The table's texts are clauses without a full stop, so each sentence here brings its own.
        // An answer with no case would leave the entry without text.
        switch (entry.answer) {
        case WgetAnswer::ChangesNothing:
            text = QStringLiteral("Accepted with a note; changes nothing here: %1.").arg(entry.text);
            break;
        case WgetAnswer::UseInstead:
            text = QStringLiteral("A usage error that names the option to use: %1.")
                       .arg(entry.text);
            break;
        case WgetAnswer::NotHere:
            text = QStringLiteral("Not supported (a usage error): %1.").arg(entry.text);
            break;
        }
        page += Tagged(head, text);
    }
    // -e is an option of this program too, so this form of it has no row in the Wget table and is
    // added by hand.
    page += Tagged(Bold(QStringLiteral("-e robots=off")),
                   QStringLiteral("Accepted with a note; changes nothing here: robots.txt is "
                                  "ignored unless --robots is given."));

    page += QStringLiteral(".SH EXIT STATUS\n");
    // The status is an unscoped enum and converts to its number: kExitCancelled is printed as 130.
    for (const ExitStatusEntry& entry : ExitStatusTable())
        page += Tagged(Bold(QString::number(entry.status)), entry.meaning);

    page += QStringLiteral(".SH ENVIRONMENT\n");
    page += Tagged(Bold(QStringLiteral("SITEMIRROR_JQUERY_CDN_BASE")),
                   QStringLiteral("Replaces the base URL of the jQuery CDN "
                                  "(http://code.jquery.com/) whose scripts are saved in the "
                                  "copy's OtherFilesFolder."));
    page += Tagged(Bold(QStringLiteral("http_proxy")) + QStringLiteral(", ")
                       + Bold(QStringLiteral("https_proxy")) + QStringLiteral(", ")
                       + Bold(QStringLiteral("no_proxy")),
                   QStringLiteral("The proxy to fetch through, and the hosts to reach without "
                                  "it."));

    page += QStringLiteral(".SH FILES\n");
    page += Tagged(Italic(QStringLiteral("DIR/000/HOST/")),
                   QStringLiteral("The copy of the site on HOST. DIR is the folder given with "
                                  "%1, or the current folder. A URL under the start URL's "
                                  "scheme and host keeps its path below this folder; files "
                                  "from the jQuery CDN go into its OtherFilesFolder.")
                       .arg(OptionName(OptionId::OutputDir)));
    page += Tagged(Italic(QStringLiteral("DIR/000/HOST/jump_downloadpage.html")),
                   QStringLiteral("Opens the copy of the start page."));
    page += Tagged(Italic(QStringLiteral("DIR/000/HOST/jump_originalwebpage.html")),
                   QStringLiteral("Opens the start page on the web."));

    page += QStringLiteral(".SH EXAMPLES\n");
    const struct {
        const char* command;
        const char* meaning;
    } examples[] = {
        {"sitemirror-cli http://example.com/", "Copy the start page into ./000/example.com/."},
        {"sitemirror-cli -l 2 -o ~/copies http://example.com/docs/",
         "Copy the pages two links deep into ~/copies/000/example.com/."},
        {"sitemirror-cli --list-only -l 1 http://example.com/ > pages.txt",
         "Only list the pages one link deep."},
        {"sitemirror-cli -w 1 -U 'Mozilla/5.0' -j copy.log http://example.com/",
         "Wait a second between requests, send another user agent, and keep a log."},
        {"sitemirror-cli -e +.pdf -R mp4 http://example.com/",
         "Copy the PDFs as well as the default types, and never the MP4 videos."},
        {"sitemirror-cli --continue ./000/example.com",
         "Finish a copy that Ctrl+C cut short, as its report says."},
    };
    // .nf keeps the command on its line as typed; .fi has to come before the meaning so that this
    // is filled again, and .RS and .RE indent it below the command.
    for (const auto& example : examples)
        page += QStringLiteral(".PP\n.nf\n") + Paragraph(QString::fromUtf8(example.command))
            + QStringLiteral(".fi\n.RS\n") + Paragraph(QString::fromUtf8(example.meaning))
            + QStringLiteral(".RE\n");

    page += QStringLiteral(".SH SEE ALSO\n.BR wget (1)\n");
    return page;
}

} // namespace sm::cli

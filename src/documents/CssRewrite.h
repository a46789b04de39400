#pragma once
// Style sheet rewriting in place: every byte of the text stays as it was except the URLs whose
// replacement the caller asks for. The caller decides (resolving, fetching, what belongs in the
// copy); this writes the answer in the form that fits where the URL stands.
#include "documents/CssSyntax.h"

#include <QString>

#include <functional>

namespace sm {

class ProgressReporter;

// What to write in place of one reference.
struct CssAnswer {
    enum class Action {
        Keep,      // leave it as it is written
        LocalFile, // a relative link to target, a native absolute path under the save root
        Url,       // target, an absolute URL
    };
    Action action = Action::Keep;
    QString target;

    static CssAnswer keep() { return {}; }
    static CssAnswer localFile(const QString& file) { return {Action::LocalFile, file}; }
    static CssAnswer url(const QString& absoluteUrl) { return {Action::Url, absoluteUrl}; }
};

// Called once per reference, in text order, with the value as written (escapes resolved). An
// exception it throws leaves the rewrite, and nothing is written.
using CssResolver = std::function<CssAnswer(const css::Reference&)>;

// The file that holds a text, from which relative links are made (MakeRelativePath's
// arguments): the sheet's own file, or the page's file for a <style> block or style attribute.
struct CssHolder {
    QString baseSaveDir;
    QString file;
};

struct CssTextRewrite {
    QString text;
    int rewritten = 0; // references answered with a local file or a URL
};

// Rewrites the text of a <style> block or of a style attribute (both read alike) of a page saved
// in pageCodePage: a link holds only characters that the page's code page can carry (others
// percent-escaped as UTF-8).
CssTextRewrite RewriteCssText(const QString& text, const CssHolder& holder, int pageCodePage,
                              const CssResolver& resolve);

struct CssFileRewrite {
    int rewritten = 0;    // references answered with a local file or a URL
    bool written = false; // the file changed and was written back
};

// Rewrites the saved style sheet sheetFile (its links made relative to it), read in its own
// encoding: a byte-order mark, else a leading @charset rule, else detection. The file is
// written back, in the same encoding and with the mark it had, only when its bytes change;
// every byte outside the replaced URLs stays. progress, when given, runs from 0 to the number
// of references, one step per answer. Throws sm::Error when the file cannot be read or written.
CssFileRewrite RewriteCssFile(const QString& baseSaveDir, const QString& sheetFile,
                              const CssResolver& resolve, ProgressReporter* progress = nullptr);

// The references of the saved style sheet sheetFile, read in its own encoding as RewriteCssFile
// reads it; the file is only read. Throws sm::Error when it cannot be read.
std::vector<css::Reference> ReadCssFileReferences(const QString& sheetFile);

} // namespace sm

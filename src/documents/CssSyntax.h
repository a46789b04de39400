#pragma once
// The references to other files in CSS text, found by a tokenizer that follows the CSS Syntax
// Level 3 rules where they decide what is a URL: comments, strings (an unterminated one ends at
// its line break), escapes, url(...) with or without quotes, functions and at-rules. Nothing
// else of CSS is parsed; the text itself is never changed here.
#include <QString>
#include <QStringView>

#include <vector>

namespace sm::css {

enum class ReferenceKind {
    Url,    // url(...) in a declaration or at-rule (@font-face src), or a string of image-set()
    Import, // the target of @import, a string or a url(...)
};

// How the value is written where it stands; a replacement is written in the same form.
enum class ValueForm { Unquoted, DoubleQuoted, SingleQuoted };

struct Reference {
    ReferenceKind kind = ReferenceKind::Url;
    ValueForm form = ValueForm::Unquoted;
    // The value as written: inside url( ) without the blanks around it, or inside the quotes.
    qsizetype start = 0;
    qsizetype end = 0;
    QString value; // with its escapes resolved
};

// Every reference of text in text order. A data: URL, a reference to a place in the same
// document (url(#filter)), an empty url() and the URLs of @namespace and @document name no
// files and are left out, as is a url(...) that CSS itself refuses (a blank or quote inside an
// unquoted one), and anything after the target of an @import in its rule (supports(), layer()).
std::vector<Reference> FindReferences(QStringView text);

} // namespace sm::css

// The style-sheet tokenizer and rewriter on any CSS text. References lie inside the text in
// order; a rewrite that changes nothing gives back the very text (and, for a saved sheet, leaves
// the file's bytes alone); a rewrite that answers every reference writes each answer so that the
// tokenizer reads back the same references with the answered values.
#include "FuzzCheck.h"

#include "documents/CssRewrite.h"
#include "documents/CssSyntax.h"
#include "runtime/CodePages.h"
#include "runtime/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

using sm::CssAnswer;
using sm::css::Reference;

// An absolute URL with every character that needs an escape in some form of url().
const QString kAnsweredUrl = QStringLiteral("http://h/c d\"(1)'\\.png");

QTemporaryDir& WorkDir()
{
    static QTemporaryDir dir;
    return dir;
}

void CheckReferences(const QString& text, const std::vector<Reference>& refs)
{
    qsizetype last = 0;
    for (const Reference& r : refs) {
        SM_FUZZ_CHECK(r.start >= last);
        SM_FUZZ_CHECK(r.start <= r.end);
        SM_FUZZ_CHECK(r.end <= text.size());
        SM_FUZZ_CHECK(!r.value.isEmpty()); // an empty url() names no file
        last = r.end;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    sm::codepage::SetAnsiCodePageOverride(1252);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = smfuzz::Bytes(data, size);
    const QString text = QString::fromUtf8(bytes);
    const std::vector<Reference> refs = sm::css::FindReferences(text);
    CheckReferences(text, refs);

    const QString root = WorkDir().path() + QLatin1Char('/');
    const sm::CssHolder holder{root, root + QStringLiteral("dir/page.html")};

    // Nothing answered: the text as it was, each reference asked for once, in order.
    size_t asked = 0;
    const sm::CssTextRewrite kept =
        sm::RewriteCssText(text, holder, 65001, [&](const Reference& r) {
            SM_FUZZ_CHECK(asked < refs.size());
            SM_FUZZ_CHECK_EQ(r.value, refs[asked].value);
            ++asked;
            return CssAnswer::keep();
        });
    SM_FUZZ_CHECK_EQ(asked, refs.size());
    SM_FUZZ_CHECK_EQ(kept.text, text);
    SM_FUZZ_CHECK_EQ(kept.rewritten, 0);

    // Every reference answered, as a URL or a local file by turns.
    size_t n = 0;
    const auto answer = [&](const Reference&) {
        return n++ % 2 == 0 ? CssAnswer::url(kAnsweredUrl)
                            : CssAnswer::localFile(root + QStringLiteral("img/a b#(1).png"));
    };
    for (const int codePage : {65001, 932}) {
        n = 0;
        const sm::CssTextRewrite out = sm::RewriteCssText(text, holder, codePage, answer);
        SM_FUZZ_CHECK_EQ(size_t(out.rewritten), refs.size());
        const std::vector<Reference> again = sm::css::FindReferences(out.text);
        SM_FUZZ_CHECK_EQ(again.size(), refs.size());
        for (size_t i = 0; i < again.size(); ++i) {
            SM_FUZZ_CHECK(again[i].kind == refs[i].kind);
            SM_FUZZ_CHECK(again[i].form == refs[i].form);
            if (i % 2 == 0)
                SM_FUZZ_CHECK_EQ(again[i].value, kAnsweredUrl);
        }
    }

    // The same bytes as a saved style sheet, read in their own encoding: nothing answered
    // leaves the file untouched.
    const QString sheet = root + QStringLiteral("sheet.css");
    {
        QFile file(sheet);
        SM_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        SM_FUZZ_CHECK(file.write(bytes) == bytes.size());
    }
    const std::vector<Reference> fileRefs = sm::ReadCssFileReferences(sheet);
    size_t fileAsked = 0;
    const sm::CssFileRewrite same = sm::RewriteCssFile(root, sheet, [&](const Reference& r) {
        SM_FUZZ_CHECK(fileAsked < fileRefs.size());
        SM_FUZZ_CHECK_EQ(r.value, fileRefs[fileAsked].value);
        ++fileAsked;
        return CssAnswer::keep();
    });
    SM_FUZZ_CHECK_EQ(fileAsked, fileRefs.size());
    SM_FUZZ_CHECK(!same.written);
    QFile file(sheet);
    SM_FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    SM_FUZZ_CHECK_EQ(file.readAll(), bytes);
    return 0;
}

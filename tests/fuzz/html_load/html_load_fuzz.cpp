// A page as the loader takes it from the network: the byte-order mark, the <meta> charset
// prescan and detection, decoding, the DOCTYPE line and the conditional-comment fix-up, and the
// depth guard before the parser (a page the guard lets through must parse within the fuzzer's
// time limit). The code page chosen is always one the program can decode.
#include "FuzzCheck.h"

#include "documents/HtmlLoader.h"
#include "runtime/CodePages.h"
#include "documents/HtmlDocument.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Detection falls back on the ANSI code page: the same on every machine.
    sm::codepage::SetAnsiCodePageOverride(1252);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = smfuzz::Bytes(data, size);

    const int detected = sm::DetectStreamCodePage(sm::kDetectHtml, bytes);
    SM_FUZZ_CHECK(sm::codepage::IsSupported(detected));
    SM_FUZZ_CHECK_EQ(sm::DetectStreamCodePage(sm::kDetectHtml, bytes), detected);
    // A byte-order mark decides before anything the page says.
    SM_FUZZ_CHECK_EQ(sm::DetectStreamCodePage(sm::kDetectHtml, QByteArray("\xEF\xBB\xBF") + bytes),
                     65001);
    SM_FUZZ_CHECK(sm::codepage::IsSupported(sm::DetectStreamCodePage(0, bytes)));

    sm::html::Document doc;
    QString doctypeLine;
    int codePage = 0;
    QString failure;
    if (sm::LoadHtmlFromBytes(bytes, doc, doctypeLine, codePage, &failure)) {
        SM_FUZZ_CHECK(sm::codepage::IsSupported(codePage));
        SM_FUZZ_CHECK(doc.readyState() == QLatin1String("complete"));
        SM_FUZZ_CHECK(doctypeLine.isEmpty()
                      || doctypeLine.contains(QLatin1String("<!DOCTYPE HTML"), Qt::CaseInsensitive));
        SM_FUZZ_CHECK(doc.all().length() >= 3); // html, head and body at the least
    } else {
        SM_FUZZ_CHECK(!failure.isEmpty());
    }
    return 0;
}

// URLs from pages and servers: parsing and encoding, page URL normalisation, link resolution,
// the local path mapping and the links written to local files. A mapped path never leaves the
// save root, climbs nowhere and holds no NUL; a link to a local file decodes back to its name.
//
// The URL value that the session fetches reads back as itself: its text parses to the same URL,
// and so does the text of a link resolved against it.
//
// Input: a URL, a link and a base URL, separated by bytes 0x1F (see smfuzz::Fields).
#include "FuzzCheck.h"

#include "runtime/Error.h"
#include "urls/Url.h"
#include "urls/UrlText.h"
#include "urls/UrlOps.h"

#include <QStringList>

#include <optional>

namespace {

const QString kHostDir = QStringLiteral("http://host/");
const QString kSourceDir = QStringLiteral("http://host/dir/");
const QString kTopDir = QStringLiteral("/dir/");
const QString kSaveDir = QStringLiteral("/save/000/host/");
const QString kOtherDir = QStringLiteral("/save/000/host/OtherFilesFolder/");
const QString kPageFile = QStringLiteral("/save/000/host/dir/page.html");

void CheckMapped(const QString& url)
{
    const sm::CopyLayout layout{kHostDir, kSourceDir, kTopDir, kSaveDir, kOtherDir};
    for (const auto mode : {sm::LocalPathMode::SiteTree, sm::LocalPathMode::WithFallbacks}) {
        std::optional<QString> mapped;
        try {
            mapped = sm::UrlToLocalPath(url, layout, mode);
        } catch (const sm::Error&) {
            continue; // a path the path text refuses (too long, invalid characters)
        }
        if (!mapped || mapped->isEmpty())
            continue;
        const QString& local = *mapped;
        SM_FUZZ_CHECK(local.startsWith(kSaveDir));
        SM_FUZZ_CHECK(!local.contains(QChar(0)));
        const QStringList segments = local.mid(kSaveDir.size()).split(QLatin1Char('/'));
        for (const QString& segment : segments)
            SM_FUZZ_CHECK(segment != QLatin1String("..") && segment != QLatin1String("."));

        // The link written to the file, in each place a link stands, decodes back to its name
        // (compared as UTF-8 bytes, as a browser decodes a link).
        const QString relative = sm::MakeRelativePath(kSaveDir, kPageFile, local);
        SM_FUZZ_CHECK(!relative.isEmpty() || local == kPageFile.left(kPageFile.lastIndexOf('/') + 1));
        for (const auto context : {sm::LinkContext::HtmlAttribute, sm::LinkContext::CssUrl,
                                   sm::LinkContext::SrcSet}) {
            const QString link = sm::EncodeLocalLink(relative, context);
            SM_FUZZ_CHECK(!link.contains(QLatin1Char('#')) && !link.contains(QLatin1Char('?')));
            SM_FUZZ_CHECK(!link.startsWith(QLatin1Char(' ')) && !link.endsWith(QLatin1Char(' ')));
            SM_FUZZ_CHECK_EQ(QByteArray::fromPercentEncoding(link.toUtf8()), relative.toUtf8());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> fields = smfuzz::Fields(smfuzz::Bytes(data, size), 3);
    const QString url = QString::fromUtf8(fields[0]);
    const QString link = QString::fromUtf8(fields[1]);
    const QString base = fields[2].isEmpty() ? QStringLiteral("http://host/dir/page.html")
                                             : QString::fromUtf8(fields[2]);

    if (const std::optional<sm::Url> parsed = sm::Url::parse(url)) {
        const std::optional<sm::Url> again = sm::Url::parse(parsed->text());
        SM_FUZZ_CHECK(again.has_value());
        SM_FUZZ_CHECK_EQ(again->text(), parsed->text());
        if (const std::optional<sm::Url> resolved = parsed->resolve(link)) {
            const std::optional<sm::Url> reread = sm::Url::parse(resolved->text());
            SM_FUZZ_CHECK(reread.has_value());
            SM_FUZZ_CHECK_EQ(reread->text(), resolved->text());
        }
    }

    // Characters that were not percent-encoded come out of decoding as they went in.
    if (!url.contains(QLatin1Char('%')))
        SM_FUZZ_CHECK_EQ(sm::DecodeUrl(url), url);
    (void)sm::uri::Parse(url);
    try {
        (void)sm::uri::Encode(url);
    } catch (const sm::Error&) {
        // no scheme or no host
    }

    QStringList candidates = {url};
    for (const bool fileNameFlag : {false, true}) {
        try {
            candidates << sm::MakePageUrl(url, fileNameFlag,
                                          fileNameFlag ? QStringLiteral("index.html") : QString(),
                                          [](const QString& u) { return u; });
        } catch (const sm::Error&) {
        }
    }
    for (const QString& protocol : {QStringLiteral("http"), QStringLiteral("https:")}) {
        try {
            const QString resolved = sm::ResolveLinkUrl(protocol, kHostDir, base, link);
            if (link.isEmpty())
                SM_FUZZ_CHECK(resolved.isEmpty());
            candidates << resolved;
        } catch (const sm::Error&) {
        }
    }
    for (const QString& candidate : candidates)
        CheckMapped(candidate);
    return 0;
}

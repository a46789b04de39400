// The clean-up and save stage of a mirrored page.
#include "site/PageSave.h"

#include "documents/HtmlDocument.h"
#include "documents/HtmlLoader.h"
#include "runtime/CodePages.h"
#include "support/SavedPage.h"
#include "support/SiteServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace sm;

namespace {

constexpr int kAnsi = 1250;

class PageSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        codepage::SetAnsiCodePageOverride(kAnsi);
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override { codepage::SetAnsiCodePageOverride(0); }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Loads bytes into doc as the loader does; the loader's DOCTYPE line and code page come back.
    static void Load(const QByteArray& bytes, html::Document& doc, QString& doctype, int& cp)
    {
        ASSERT_TRUE(LoadHtmlFromBytes(bytes, doc, doctype, cp));
    }

    QTemporaryDir m_dir;
};

// Every line break of bytes (an ASCII-compatible or UTF-16 encoding) is CR LF, and bytes end in
// one.
void ExpectCrLfLines(const QString& text)
{
    ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == u'\n') << "lone CR at " << i;
        } else if (text[i] == u'\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == u'\r') << "lone LF at " << i;
        }
    }
}

const QString kSentence1 = QStringLiteral("日本語のページです。ひらがな、カタカナ、漢字を含みます。");
const QString kSentence2 = QStringLiteral("東京都の天気は晴れ、気温は二十度です。明日は雨が降るでしょう。");
const QString kSymbols = QStringLiteral("記号：※〒★♪");
const QString kCp932Symbols = QStringLiteral("～①髙");

} // namespace

TEST_F(PageSave, JapaneseAndUnicodePagesSaveInTheirOwnEncoding)
{
    const struct {
        const char* fixture;
        int codePage;
        QByteArray bom;
        bool cp932Symbols;
    } cases[] = {
        {"encodings/shift_jis.html", 932, QByteArray(), true},
        {"encodings/shift_jis_meta.html", 932, QByteArray(), true},
        {"encodings/euc_jp.html", 20932, QByteArray(), false},
        {"encodings/euc_jp_meta.html", 20932, QByteArray(), false},
        {"encodings/iso_2022_jp.html", 50220, QByteArray(), false},
        {"encodings/utf8.html", 65001, "\xEF\xBB\xBF", true},
        {"encodings/utf8_bom.html", 65001, "\xEF\xBB\xBF", true},
        {"encodings/utf8_meta.html", 65001, "\xEF\xBB\xBF", true},
        {"encodings/utf16le_bom.html", 1200, "\xFF\xFE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const QByteArray original = test::ReadFixture(QString::fromLatin1(c.fixture));
        html::Document doc;
        QString doctype;
        int cp = 0;
        Load(original, doc, doctype, cp);
        ASSERT_EQ(cp, c.codePage);

        const QString file = path(QStringLiteral("page.html"));
        ASSERT_EQ(CleanAndSavePage(doc, file, doctype, cp).kind, PageSaveOutcome::Kind::Saved);
        const QByteArray saved = test::ReadBytes(file);

        if (c.bom.isEmpty()) {
            EXPECT_FALSE(saved.startsWith("\xEF\xBB\xBF"));
            EXPECT_TRUE(saved.startsWith("<!DOCTYPE html>\r\n<html>"));
        } else {
            EXPECT_TRUE(saved.startsWith(c.bom));
            EXPECT_FALSE(saved.mid(c.bom.size()).startsWith(c.bom)) << "mark written twice";
        }
        // The saved file reads back as the same encoding, every character intact.
        EXPECT_EQ(DetectStreamCodePage(kDetectHtml, saved),
                  DetectStreamCodePage(kDetectHtml, original));
        const QString text = codepage::Decode(saved, cp);
        EXPECT_TRUE(text.startsWith(QStringLiteral("<!DOCTYPE html>\r\n<html><head>")));
        EXPECT_TRUE(text.contains(QStringLiteral("<title>日本語のテスト</title>")));
        EXPECT_TRUE(text.contains(QStringLiteral("<p>") + kSentence1 + QStringLiteral("</p>\r\n")));
        EXPECT_TRUE(text.contains(QStringLiteral("<p>") + kSentence2 + QStringLiteral("</p>\r\n")));
        EXPECT_TRUE(text.contains(kSymbols + (c.cp932Symbols ? kCp932Symbols : QString())
                                  + QStringLiteral("</p>")));
        EXPECT_FALSE(text.contains(QStringLiteral("&#"))) << "a character the page had was lost";
        EXPECT_FALSE(text.contains(QChar(0xFFFD)));
        ExpectCrLfLines(text);
    }
}

TEST_F(PageSave, CharacterOutsideTheCodePageBecomesAReference)
{
    html::Document doc;
    QString doctype;
    int cp = 0;
    // Hangul, a character beyond the BMP and the zero-width space are not in code page 932.
    Load(QStringLiteral("<!DOCTYPE html>\n<html><body><p title=\"한\">日本 한국 𠮷野&#8203;家</p></body></html>\n")
             .toUtf8(),
         doc, doctype, cp);
    const QString file = path(QStringLiteral("sjis.html"));
    ASSERT_EQ(CleanAndSavePage(doc, file, doctype, 932).kind, PageSaveOutcome::Kind::Saved);
    const QByteArray saved = test::ReadBytes(file);
    EXPECT_FALSE(saved.contains('?'));
    const QString text = codepage::Decode(saved, 932);
    EXPECT_TRUE(text.contains(QStringLiteral("<p title=\"&#54620;\">日本 &#54620;&#44397; &#134071;野&#8203;家</p>")))
        << text.toStdString();
}

TEST_F(PageSave, RemovesSharingAndAdvertisingBlocks)
{
    html::Document doc;
    QString doctype;
    int cp = 0;
    Load(test::ReadFixture(QStringLiteral("pages/sharing.html")), doc, doctype, cp);
    const QString file = path(QStringLiteral("blog.html"));
    ASSERT_EQ(CleanAndSavePage(doc, file, doctype, cp).kind, PageSaveOutcome::Kind::Saved);
    const QString text = codepage::Decode(test::ReadBytes(file), cp);

    // The nested INS and its sharedaddy block, the footer buttons and the plain INS are gone.
    for (const char* gone : {"share this", "nested ad", "footer buttons", "plain ad",
                             "\"sharedaddy sd-sharing-enabled\"", "\"share-button sectionfooter\""})
        EXPECT_FALSE(text.contains(QLatin1String(gone))) << gone;
    // Class names must match as a whole, and only INS elements count as Google ads.
    for (const char* kept : {"<div class=\"sharedaddy sd-sharing-enabled extra\">keep extra class</div>",
                             "<ins class=\"adsbygoogle ad\">keep two classes</ins>",
                             "<div class=\"adsbygoogle\">keep div ad</div>", "<p>entry text</p>",
                             "<p>after the blocks</p>"})
        EXPECT_TRUE(text.contains(QLatin1String(kept))) << kept;
    // The document itself lost the blocks as well.
    EXPECT_EQ(doc.all().tags(QStringLiteral("INS")).length(), 1);
}

TEST_F(PageSave, FailedRemovalStillSavesThePage)
{
    // The root element cannot be removed: the pass fails on it, after the INS inside was removed.
    html::Document doc;
    QString doctype;
    int cp = 0;
    Load("<!DOCTYPE html>\n<html class=\"share-button sectionfooter\"><body>\n"
         "<p>content</p><ins class=\"adsbygoogle\">ad</ins>\n</body></html>\n",
         doc, doctype, cp);
    const QString file = path(QStringLiteral("root.html"));
    // Written all the same: the outcome says so, and why the blocks may not all be gone.
    const PageSaveOutcome saved = CleanAndSavePage(doc, file, doctype, cp);
    EXPECT_EQ(saved.kind, PageSaveOutcome::Kind::SavedBlocksLeft);
    EXPECT_TRUE(saved.written());
    EXPECT_FALSE(saved.cause.isEmpty());
    const QString text = codepage::Decode(test::ReadBytes(file), cp);
    EXPECT_TRUE(text.startsWith(QStringLiteral("<!DOCTYPE html>\r\n<html class=\"share-button sectionfooter\">")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<p>content</p>")));
    EXPECT_FALSE(text.contains(QStringLiteral("adsbygoogle")));
}

TEST_F(PageSave, CutsGeoguideBlocks)
{
    html::Document doc;
    QString doctype;
    int cp = 0;
    Load(test::ReadFixture(QStringLiteral("pages/geoguide.html")), doc, doctype, cp);
    const QString file = path(QStringLiteral("hosted.html"));
    ASSERT_EQ(CleanAndSavePage(doc, file, doctype, cp).kind, PageSaveOutcome::Kind::Saved);
    const QString text = codepage::Decode(test::ReadBytes(file), cp);

    EXPECT_FALSE(text.contains(QStringLiteral("banner"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("geoguide"), Qt::CaseInsensitive));
    EXPECT_TRUE(text.contains(QStringLiteral("<p>before</p>\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("<p>between the blocks</p>\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("<p>after</p>\r\n")));
    ExpectCrLfLines(text);
}

TEST_F(PageSave, PutsTheDoctypeBack)
{
    const QString body = QStringLiteral("<html><head></head><body><p>x</p></body></html>");
    const struct {
        const char* what;
        QString doctypeLine;
        QString expectedStart;
    } cases[] = {
        {"no doctype line", QString(), QStringLiteral("<html>")},
        {"a line of its own", QStringLiteral("<!DOCTYPE html>"),
         QStringLiteral("<!DOCTYPE html>\r\n<html>")},
        {"blanks around it are kept", QStringLiteral("  <!doctype html>\t"),
         QStringLiteral("  <!doctype html>\t\r\n<html>")},
        {"markup after it on the line is not repeated",
         QStringLiteral("<!DOCTYPE html><html><head><title>t</title>"),
         QStringLiteral("<!DOCTYPE html>\r\n<html>")},
        {"markup before it on the line",
         QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">"),
         QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\r\n<html>")},
        {"declaration continued on the next line is closed",
         QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"  "),
         QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">\r\n<html>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        html::Document doc;
        QString ignored;
        int cp = 0;
        Load(body.toUtf8(), doc, ignored, cp);
        const QString file = path(QStringLiteral("doctype.html"));
        ASSERT_EQ(CleanAndSavePage(doc, file, c.doctypeLine, 932).kind, PageSaveOutcome::Kind::Saved);
        const QString text = codepage::Decode(test::ReadBytes(file), 932);
        EXPECT_TRUE(text.startsWith(c.expectedStart)) << text.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("<p>x</p>")), 1);
    }
}

TEST_F(PageSave, MinifiedPageIsSavedOnceWithItsDoctypeFirst)
{
    html::Document doc;
    QString doctype;
    int cp = 0;
    const QByteArray page = test::ReadFixture(QStringLiteral("pages/minified.html"));
    Load(page, doc, doctype, cp);
    ASSERT_EQ(doctype, QString::fromLatin1(page)); // the one line is the page
    const QString file = path(QStringLiteral("min.html"));
    ASSERT_EQ(CleanAndSavePage(doc, file, doctype, cp).kind, PageSaveOutcome::Kind::Saved);
    const QString text = codepage::Decode(test::ReadBytes(file), cp);
    EXPECT_TRUE(text.startsWith(QStringLiteral("<!DOCTYPE html>\r\n<html lang=\"ja\"><head>")))
        << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("The only paragraph")), 1);
    EXPECT_EQ(text.count(QStringLiteral("<!DOCTYPE"), Qt::CaseInsensitive), 1);
    EXPECT_TRUE(text.endsWith(QStringLiteral("</html>\r\n")));
}

TEST_F(PageSave, MixedLineEndsAreWrittenAsCrLf)
{
    html::Document doc;
    QString doctype;
    int cp = 0;
    Load(QByteArray("<!DOCTYPE html>\r<html><body>\n<pre>one\rtwo\nthree\r\nfour</pre>\r\n</body></html>"),
         doc, doctype, cp);
    const QString file = path(QStringLiteral("lines.html"));
    ASSERT_EQ(CleanAndSavePage(doc, file, doctype, cp).kind, PageSaveOutcome::Kind::Saved);
    const QString text = codepage::Decode(test::ReadBytes(file), cp);
    ExpectCrLfLines(text);
    EXPECT_TRUE(text.contains(QStringLiteral("one\r\ntwo\r\nthree\r\nfour")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("<!DOCTYPE html>\r\n")));
}

TEST_F(PageSave, ReplacesAnExistingFile)
{
    const QString file = path(QStringLiteral("old.html"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(10000, 'z'));
    }
    html::Document doc;
    QString doctype;
    int cp = 0;
    Load("<html><body><p>new</p></body></html>", doc, doctype, cp);
    ASSERT_EQ(CleanAndSavePage(doc, file, doctype, cp).kind, PageSaveOutcome::Kind::Saved);
    EXPECT_EQ(test::ReadBytes(file).toStdString(),
              "<html><head></head><body><p>new</p>\r\n</body></html>\r\n");
}

TEST_F(PageSave, WriteOrEncodingErrorsReportFailure)
{
    html::Document doc;
    QString doctype;
    int cp = 0;
    Load("<html><body><p>page</p></body></html>", doc, doctype, cp);

    // Not written, each with a cause in words.
    const auto expectNotWritten = [&](const QString& file, int codePage) {
        SCOPED_TRACE(file.toStdString());
        const PageSaveOutcome saved = CleanAndSavePage(doc, file, doctype, codePage);
        EXPECT_EQ(saved.kind, PageSaveOutcome::Kind::NotWritten);
        EXPECT_FALSE(saved.written());
        EXPECT_FALSE(saved.cause.isEmpty());
    };
    // The folder of the page file is missing.
    expectNotWritten(path(QStringLiteral("no/such/folder/page.html")), cp);
    // The page file is a folder.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("taken.html")));
    expectNotWritten(path(QStringLiteral("taken.html")), cp);
    // A code page without a converter.
    expectNotWritten(path(QStringLiteral("cp.html")), 12345);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("cp.html"))));
}

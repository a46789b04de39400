// The path of a URL as text: extension, file name and directory part, with their refusals.
#include "runtime/Error.h"
#include "urls/UrlPath.h"

#include <gtest/gtest.h>

#include "support/TestText.h"

using namespace sm::path;

namespace {

using sm::test::ErrorOf;
using sm::test::U;

struct Case {
    const char* input;
    const char* expected;
};

} // namespace

TEST(UrlPath, ExtensionFromTheLastDotUnlessASeparatorFollows)
{
    const Case cases[] = {
        {"http://host/dir/page.html", ".html"},
        {"http://host.test", ".test"},          // the host's dot counts when no "/" follows
        {"http://host/dir.d/page", ""},          // a "/" after the dot
        {"C:\\dir.d\\page", ""},                 // a backslash after the dot
        {"page.php?x=1.5", ".5"},                // "?" is no separator
        {"a.txt:stream", ".txt:stream"},         // ":" does not end the search
        {"archive.tar.gz", ".gz"},
        {"name.", "."},
        {".htaccess", ".htaccess"},
        {"noext", ""},
        {"", ""},
        {"http://host/a*b.png", ".png"},         // "*" is allowed
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractFileExt(U(c.input)), U(c.expected)) << c.input;
}

TEST(UrlPath, FileNameAfterTheLastSlashBackslashOrColon)
{
    const Case cases[] = {
        {"http://host/dir/a.png", "a.png"},
        {"dir\\sub\\b.css", "b.css"},
        {"C:x.txt", "x.txt"},
        {"mailto:someone", "someone"},
        {"http://host/dir/", ""},
        {"name", "name"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractFileName(U(c.input)), U(c.expected)) << c.input;

    const Case withoutExt[] = {
        {"http://host/dir/a.tar.gz", "a.tar"},
        {"http://host/dir.d/noext", "noext"},
        {"/local/.htaccess", ""},
        {"x:page.html", "page"},
    };
    for (const Case& c : withoutExt)
        EXPECT_EQ(ExtractFileNameWithoutExt(U(c.input)), U(c.expected)) << c.input;
}

TEST(UrlPath, DirectoryPartOfUrls)
{
    const Case cases[] = {
        {"http://host/dir/page.html", "http://host/dir"},
        {"http://host/dir/", "http://host/dir"},
        {"http://host", "http:/"},
        {"http:/", "http:"},
        {"  http://host/dir/page.html  ", "http://host/dir"}, // blanks at both ends ignored
        {"dir\\page.html", "dir"},
        {"a/b\\c", "a/b"},
        {"page.html", ""},
        {"http://host/a?b=c/d", "http://host/a?b=c"}, // "?" and ":" are ordinary characters
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDirectoryName(U(c.input)), U(c.expected)) << c.input;
}

TEST(UrlPath, RefusalsOfTheUrlSideOperations)
{
    // Every control character, the double quote, "<", ">" and "|" are refused; "?", "*", ":"
    // are not.
    const QString bad[] = {
        QStringLiteral("a\"b.html"), QStringLiteral("a<b.html"), QStringLiteral("a>b.html"),
        QStringLiteral("a|b.html"),  QStringLiteral("a\tb.html"), QStringLiteral("a\nb.html"),
        QString(QChar(0x1F)) + QStringLiteral("x.html"), QStringLiteral("x.html") + QChar(0),
    };
    for (const QString& text : bad) {
        EXPECT_TRUE(HasInvalidPathChars(text));
        EXPECT_EQ(ErrorOf([&] { ExtractFileExt(text); }), kInvalidCharsMessage);
        EXPECT_EQ(ErrorOf([&] { ExtractFileName(text); }), kInvalidCharsMessage);
        EXPECT_EQ(ErrorOf([&] { ExtractFileNameWithoutExt(text); }), kInvalidCharsMessage);
        EXPECT_EQ(ErrorOf([&] { GetDirectoryName(text); }), kInvalidCharsMessage);
    }
    EXPECT_FALSE(HasInvalidPathChars(QStringLiteral("http://host/a?b*c:d ペ.html")));
    // The terminal has the same reasons in English.
    try {
        ExtractFileExt(QStringLiteral("a|b.html"));
        ADD_FAILURE() << "no error";
    } catch (const sm::Error& e) {
        EXPECT_EQ(e.english(), kInvalidCharsEnglish);
    }
    try {
        GetDirectoryName(QString());
        ADD_FAILURE() << "no error";
    } catch (const sm::Error& e) {
        EXPECT_EQ(e.english(), kPathTooLongEnglish);
    }

    // The directory part also refuses 260 characters or more, and a blank text.
    const QString base = QStringLiteral("http://host/");
    const QString at259 = base + QString(259 - base.size() - 5, u'a') + QStringLiteral(".html");
    ASSERT_EQ(at259.size(), 259);
    EXPECT_EQ(GetDirectoryName(at259), QStringLiteral("http://host"));
    EXPECT_EQ(ErrorOf([&] { GetDirectoryName(at259 + u'x'); }), kPathTooLongMessage);
    EXPECT_EQ(ErrorOf([] { GetDirectoryName(QString()); }), kPathTooLongMessage);
    EXPECT_EQ(ErrorOf([] { GetDirectoryName(QStringLiteral("   ")); }), kPathTooLongMessage);
    // The extension and file name have no length limit.
    EXPECT_EQ(ExtractFileExt(at259 + QStringLiteral("/x.png")), QStringLiteral(".png"));
}

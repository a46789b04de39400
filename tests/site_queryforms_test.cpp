// The local names of files whose URLs differ only by their query: the first form keeps the name
// from the path, a later one with other bytes gets the next free numbered name, one with the
// bytes of an earlier form shares that form's file, and a real file of a numbered name never
// lands on a form's file.
#include "site/QueryForms.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/TestText.h"

using namespace sm;

namespace {

TEST(QueryFormsTest, LaterFormsAreNumberedAndSameBytesShare)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path() + "/";
    const struct {
        const char* url;
        const char* plain;   // the name from the path alone, below the folder
        const char* bytes;   // what arrives for the URL
        const char* file;    // the file it ends in, below the folder
    } steps[] = {
        {"http://h/x.png?id=1", "x.png", "one", "x.png"},
        {"http://h/x.png?id=2", "x.png", "two", "x-01.png"},
        {"http://h/x.png?id=3", "x.png", "one", "x.png"},       // the first form's bytes
        {"http://h/x.png?id=4", "x.png", "two", "x-01.png"},    // a later form's bytes
        {"http://h/x.png", "x.png", "plain", "x-02.png"},       // the freed numbers are used
        {"http://h/x-01.png", "x-01.png", "real", "x-01-01.png"}, // a real file of that name
        {"http://h/x.png?id=2", "x.png", "two", "x-01.png"},    // the same URL, the same file
        {"http://h/y.png?v=9", "y.png", "y", "y.png"},
    };
    QueryForms forms;
    for (const auto& step : steps) {
        const QString url = QString::fromLatin1(step.url);
        QString file = forms.fileOf(url, d + step.plain);
        {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << file.toStdString();
            out.write(step.bytes);
        }
        file = forms.settle(url, file);
        EXPECT_EQ(file, d + step.file) << step.url;
        EXPECT_EQ(forms.fileOf(url, d + step.plain), file) << step.url << ": asked again";
    }
    // Shared forms left no file of their own behind.
    for (const char* gone : {"x-03.png", "x-04.png"})
        EXPECT_FALSE(QFile::exists(d + gone)) << gone;
}

// Asked for ahead (without numbering), only the first form of a name gets a file: a later one is
// named when it is taken, in the order the files arrive.
TEST(QueryFormsTest, AheadOnlyTheFirstFormIsNamed)
{
    QueryForms forms;
    EXPECT_EQ(forms.fileOf("http://h/a.png?1", "/c/a.png", false), "/c/a.png");
    EXPECT_EQ(forms.fileOf("http://h/a.png?2", "/c/a.png", false), QString());
    EXPECT_EQ(forms.fileOf("http://h/a.png?1", "/c/a.png", false), "/c/a.png");
    EXPECT_EQ(forms.fileOf("http://h/a.png?2", "/c/a.png", true), "/c/a-01.png");
    EXPECT_EQ(forms.fileOf("http://h/a.png?2", "/c/a.png", false), "/c/a-01.png");
    EXPECT_EQ(forms.fileOf("http://h/b", QString(), true), QString());
}

} // namespace

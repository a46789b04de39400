// The two commands run from the window against a loopback site: busy and idle states with their
// cursors, the download button, the failure and error boxes, cancel, closing during a run.
#include "net/Session.h"
#include "site/Manifest.h"
#include "support/SiteServer.h"
#include "support/WindowProbes.h"
#include "window/TForm1.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/TestText.h"

using sm::TForm1;
using sm::test::BoxCloser;
using sm::test::ClosedPortUrl;
using sm::test::HtmlPage;
using sm::test::ProbeForm;
using sm::test::SiteServer;

namespace {

// The controls of the window, with the widgets inside them that show their own cursor.
std::vector<QWidget*> Controls(TForm1& form)
{
    // Memo1 and CheckListBox1 are scroll areas: the user points at their viewport, a child widget
    // that can carry a cursor of its own, so frame and viewport are both listed. Button3 is left
    // out because it shows the arrow in both states, and the two functions below test it
    // separately.
    std::vector<QWidget*> controls = {
        form.Panel1,       form.Edit1,  form.Button1,         form.Button2,
        form.Memo1,        form.Memo1->viewport(), form.ProgressBar1, form.Label1,
        form.RadioGroup1,  form.Edit2,  form.Edit3,           form.CheckListBox1,
        form.CheckListBox1->viewport()};
    for (QRadioButton* button : form.RadioButtons)
        controls.push_back(button);
    return controls;
}

// Returns the offenders as name/class strings instead of a bool, so that comparing with an empty
// QStringList prints which widgets failed.
QStringList WrongBusyCursors(TForm1& form)
{
    QStringList wrong;
    for (QWidget* widget : Controls(form)) {
        if (widget->cursor().shape() != Qt::WaitCursor)
            wrong.append(widget->objectName() + "/" + widget->metaObject()->className());
    }
    // Button3 keeps the arrow during a run because it is the one button that can still be clicked
    // then.
    if (form.Button3->cursor().shape() != Qt::ArrowCursor)
        wrong.append("Button3");
    return wrong;
}

QStringList WrongIdleCursors(TForm1& form)
{
    QStringList wrong;
    // The editable text keeps its text cursor; the read-only status lines show the arrow.
    const QWidget* textAreas[] = {form.Edit1, form.Memo1->viewport()};
    for (QWidget* widget : Controls(form)) {
        // Widgets are matched by address. Memo1's viewport therefore expects the text cursor while
        // Memo1 itself expects the arrow, and so do Edit2 and Edit3, although they are line edits
        // too.
        const bool textArea = std::find(std::begin(textAreas), std::end(textAreas), widget)
            != std::end(textAreas);
        const Qt::CursorShape expected = textArea ? Qt::IBeamCursor : Qt::ArrowCursor;
        if (widget->cursor().shape() != expected)
            wrong.append(widget->objectName() + "/" + widget->metaObject()->className());
    }
    if (form.Button3->cursor().shape() != Qt::ArrowCursor)
        wrong.append("Button3");
    return wrong;
}

// Fixture for a window wired to a loopback site and a scratch save folder. A test sets the start
// URL and clicks the real buttons. Whatever must hold during a run is checked from
// form.onProcessMessages, which is called while the command is still inside the click.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests here close the form, and it may be the last window. Without this, Qt would ask the
        // application to quit, which could end later event loops early.
        QApplication::setQuitOnLastWindowClosed(false);
        form.mirror().options.fetchSettings.connectTimeoutMs = 3000;
        form.mirror().options.fetchSettings.inactivityTimeoutMs = 3000;
        // A fatal failure in SetUp makes googletest skip the test body, so no command runs without
        // a valid folder.
        ASSERT_TRUE(out.isValid());
        form.mirror().options.saveParent = out.path() + "/";
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

        // %E3%83%9A is the percent-encoded UTF-8 of ペ, so the second link leads to the page
        // registered below as /site/ペ.html. The index thus has two page links and one image.
        server.addPage("/site/index.html",
                       HtmlPage("<a href=\"a.html\">a</a> <a href=\"%E3%83%9A.html\">p</a>"
                            " <img src=\"pic.gif\">"));
        server.addPage("/site/a.html", HtmlPage("<p>a</p>"));
        server.addPage("/site/ペ.html", HtmlPage("<p>p</p>"));
        // The explicit image/gif type also matters to the failure test, which uses this address as
        // a start page and expects the type in the box's details.
        server.addPage("/site/pic.gif", "GIF89a", "image/gif");
    }

    void setStart(const std::string& path) { form.Edit1->setText(server.url(path)); }
    // Clicks the radio button as a user would. The index equals the depth, 0 to 3, and a test that
    // skips this call runs at the preset depth 0.
    void chooseDepth(int depth) { QTest::mouseClick(form.RadioButtons[depth], Qt::LeftButton); }

    // What both commands show while they run: only the cancel button takes commands.
    void expectBusy()
    {
        // Meant to be called from the onProcessMessages hook, since after the click returns the
        // window is idle again.
        EXPECT_TRUE(form.isBusy());
        EXPECT_FALSE(form.Button1->isEnabled());
        EXPECT_FALSE(form.Button2->isEnabled());
        EXPECT_TRUE(form.Button3->isEnabled());
        EXPECT_FALSE(form.RadioGroup1->isEnabled());
        EXPECT_EQ(WrongBusyCursors(form), QStringList());
    }

    // downloadEnabled is the expected state of Button2, which depends on whether the last run left
    // a page list. The other checks are the same after success, failure and cancel.
    void expectIdle(bool downloadEnabled)
    {
        EXPECT_FALSE(form.isBusy());
        EXPECT_TRUE(form.Button1->isEnabled());
        EXPECT_EQ(form.Button2->isEnabled(), downloadEnabled);
        EXPECT_FALSE(form.Button3->isEnabled());
        EXPECT_TRUE(form.RadioGroup1->isEnabled());
        EXPECT_EQ(WrongIdleCursors(form), QStringList());
    }

    // Members are destroyed in reverse order, so the form goes first, while the server and the
    // save folder still exist.
    SiteServer server;
    QTemporaryDir out;
    ProbeForm form;
};

} // namespace

TEST_F(CommandsTest, MakeListIsBusyWhileItRunsAndIdleAfter)
{
    setStart("/site/index.html");
    chooseDepth(1);
    // Counts the hook's calls. If the hook never ran, the expectations inside it would be skipped
    // silently, so the test requires more than zero.
    int busyChecks = 0;
    form.onProcessMessages = [&](int) {
        ++busyChecks;
        expectBusy();
        // These three show the wait cursor during the run but stay enabled, unlike the two command
        // buttons and the radio group.
        EXPECT_TRUE(form.Edit1->isEnabled());
        EXPECT_TRUE(form.CheckListBox1->isEnabled());
        EXPECT_TRUE(form.Memo1->isEnabled());
    };
    // The click runs the whole command and returns when it has ended, so the idle checks can
    // follow without waiting.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_GT(busyChecks, 0);

    expectIdle(true);
    const QString a = server.url("/site/a.html");
    const QString p = server.url("/site/ペ.html");
    // The start page comes first, then its links in page order, with the name decoded to ペ. The
    // image is no page: three entries, and a count of 3 in the label.
    EXPECT_EQ(form.Memo1->toPlainText(),
              server.url("/site/index.html") + "\n" + a + "\n" + p);
    EXPECT_EQ(form.Label1->text(), QStringLiteral("ページ数 : 3"));
    EXPECT_TRUE(form.Edit2->text().isEmpty());
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    EXPECT_EQ(form.mirror().FListLinkPages.count(), 3);
}

TEST_F(CommandsTest, DownloadIsBusyWhileItRunsAndSavesTheCopy)
{
    setStart("/site/index.html");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_TRUE(form.Button2->isEnabled());

    // The hook is set only after the list has been made, so the count covers the download alone.
    int busyChecks = 0;
    form.onProcessMessages = [&](int) {
        ++busyChecks;
        expectBusy();
    };
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_GT(busyChecks, 0);
    expectIdle(true);

    // copyRoot ends with a slash, which is why the file names below are appended directly.
    const QString root = server.copyRoot(out.path());
    EXPECT_TRUE(QFile::exists(root + "site/index.html"));
    EXPECT_TRUE(QFile::exists(root + "site/pic.gif"));
    EXPECT_TRUE(QFile::exists(root + "jump_downloadpage.html"));
    EXPECT_EQ(form.mirror().jumpDownloadPagePath(), root + "jump_downloadpage.html");
    // The window's runs keep the copy's manifest too.
    {
        // The inner block ends the manifest's life before the second download writes to the same
        // copy.
        const sm::Manifest manifest(root, sm::ManifestOpen::ExistingOnly);
        const auto run = manifest.lastRun();
        // Fatal, because the run is dereferenced just below.
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->state, sm::RunState::Done);
        EXPECT_EQ(manifest.counts(run->id).pagesSaved, form.mirror().FListLinkPages.count());
    }

    // Without .gif ticked, a second run leaves the image out.
    QFile::remove(root + "site/pic.gif");
    // Row 0 is .gif. The image saved by the first run had to be removed beforehand, or its
    // leftover would look like a file saved by the second.
    form.CheckListBox1->item(0)->setCheckState(Qt::Unchecked);
    form.onProcessMessages = nullptr;
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_TRUE(QFile::exists(root + "site/index.html"));
    EXPECT_FALSE(QFile::exists(root + "site/pic.gif"));
}

TEST_F(CommandsTest, DownloadButtonOnlyWithAPageList)
{
    // The message boxes are modal and hold up the click that opened them. The closer dismisses
    // each one and records it in seen().
    BoxCloser closer(form);
    // An empty list: the click does nothing at all, not even the busy state.
    form.Button2->setEnabled(true);
    // Button2 was enabled by hand because a disabled button ignores clicks, and then the command's
    // own test for an empty list would not be reached.
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_EQ(form.calls, 0);
    EXPECT_FALSE(form.isBusy());
    EXPECT_FALSE(form.Button3->isEnabled());
    EXPECT_EQ(WrongIdleCursors(form), QStringList());
    form.Button2->setEnabled(false);

    // A start page that cannot be read leaves the list empty: no download.
    setStart("/site/missing.html");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].title, QStringLiteral("結果"));
    EXPECT_EQ(closer.seen()[0].text, QStringLiteral("接続または情報取得に失敗しました ( -2 )"));
    EXPECT_EQ(closer.seen()[0].icon, QMessageBox::Information);
    EXPECT_TRUE(closer.seen()[0].ownedByWindow);
    expectIdle(false);
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(form.Label1->text().isEmpty());

    setStart("/site/a.html");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    expectIdle(true);
    // Still the one box from the failed run: a successful run opens none.
    EXPECT_EQ(closer.seen().size(), 1u);

    // A failure after a success must also take the old list away, so Button2 goes from enabled
    // back to disabled.
    setStart("/site/missing.html");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    expectIdle(false);
}

TEST_F(CommandsTest, FailureBoxKeepsItsTextAndCarriesTheCauseAsItsDetails)
{
    BoxCloser closer(form);
    const QString closedPort = ClosedPortUrl("/site/index.html");
    struct Case {
        QString url;
        QString cause;
    } cases[] = {
        {server.url("/site/missing.html"), "HTTP 404 Not Found"},
        {closedPort, "connection refused"},
        {server.url("/site/pic.gif"), "refused: Content-Type image/gif"},
    };
    // The three cases fail at different points: an error status, no connection, and a good answer
    // of the wrong type. The main text stays the same, and only the details tell them apart.
    for (const Case& c : cases) {
        const std::size_t before = closer.seen().size();
        form.Edit1->setText(c.url);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        // Fatal, since back() on an empty list would be undefined. Comparing with the earlier size
        // also catches a second box for the same run.
        ASSERT_EQ(closer.seen().size(), before + 1) << c.url.toStdString();
        const BoxCloser::Seen& box = closer.seen().back();
        EXPECT_EQ(box.title, QStringLiteral("結果"));
        EXPECT_EQ(box.text, QStringLiteral("接続または情報取得に失敗しました ( -2 )"));
        EXPECT_EQ(box.detailedText, c.cause) << c.url.toStdString();
        EXPECT_EQ(box.icon, QMessageBox::Information);
        expectIdle(false);
    }
}

TEST_F(CommandsTest, ErrorThatEndsMakeListIsShownAndTheWindowIsIdleAgain)
{
    BoxCloser closer(form);
    // Text without a scheme ends the run with an error, shown in a Critical box, whereas a start
    // page that cannot be fetched gives the Information box with the -2 text.
    form.Edit1->setText("no scheme here");
    QTest::mouseClick(form.Button1, Qt::LeftButton);

    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].text, "Protocol field is empty");
    EXPECT_EQ(closer.seen()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(closer.seen()[0].ownedByWindow);
    // Recorded while the box was up: Button1 is already enabled then, so the busy state ends
    // before the error is shown.
    EXPECT_TRUE(closer.seen()[0].button1Enabled);
    expectIdle(false);
    // The 0 is what listStarted() puts in the label. An error leaves it there, while a failed or
    // cancelled list clears the label.
    EXPECT_EQ(form.Label1->text(), "0");
    EXPECT_TRUE(form.mirror().FListLinkPages.isEmpty());

    // The window works again: the next run with a good URL makes its list.
    setStart("/site/a.html");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    expectIdle(true);
    EXPECT_EQ(closer.seen().size(), 1u);
}

TEST_F(CommandsTest, ErrorThatEndsTheDownloadIsShownAndTheWindowIsIdleAgain)
{
    BoxCloser closer(form);
    // The copy would go under a regular file: no folder can be made there.
    QFile blocker(out.path() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Making the list still succeeds with this folder; the error comes when the download needs to
    // create its folders.
    form.mirror().options.saveParent = out.path() + "/blocker/";
    setStart("/site/a.html");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_TRUE(form.Button2->isEnabled());
    QTest::mouseClick(form.Button2, Qt::LeftButton);

    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(closer.seen()[0].text.contains(out.path() + "/blocker/"));
    // The page list survives a failed download, so Button2 stays enabled and the user can try
    // again.
    expectIdle(true);
    EXPECT_TRUE(form.Edit2->text().isEmpty());
    EXPECT_EQ(form.ProgressBar1->value(), 0);
}

TEST_F(CommandsTest, CancelEndsTheCrawlWithAnEmptyList)
{
    setStart("/site/index.html");
    chooseDepth(2);
    // Cancel once the start page has arrived.
    form.onProcessMessages = [&](int) {
        // The FIsCancel test keeps later hook calls from clicking again. The hit count is 1 once
        // the index has been requested, so with depth 2 there is still work left to cancel.
        if (server.hits("/site/index.html") == 1 && !form.mirror().FIsCancel)
            QTest::mouseClick(form.Button3, Qt::LeftButton);
    };
    QTest::mouseClick(form.Button1, Qt::LeftButton);

    EXPECT_TRUE(form.mirror().FIsCancel);
    EXPECT_TRUE(form.mirror().FListLinkPages.isEmpty());
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(form.Label1->text().isEmpty());
    expectIdle(false);
    EXPECT_EQ(server.hits("/site/a.html"), 0); // no second pass
    EXPECT_EQ(server.hits("/site/index.html"), 1);
}

TEST_F(CommandsTest, ClosingDuringACommandCancelsItAndClosesAfterwards)
{
    setStart("/site/index.html");
    chooseDepth(2);
    // Starts as false so that the test fails if the hook is never called.
    bool stillOpen = false;
    form.onProcessMessages = [&](int call) {
        if (call == 1) {
            form.close();
            // Read straight after close(): during a run the close only requests a cancel, and the
            // window must remain visible until the command has unwound.
            stillOpen = form.isVisible();
        }
    };
    QTest::mouseClick(form.Button1, Qt::LeftButton);

    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(form.mirror().FIsCancel);
    EXPECT_TRUE(form.mirror().FListLinkPages.isEmpty());
    // No second close() was made, so the window carried out the postponed one itself when the
    // command ended.
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(server.hits("/site/a.html"), 0);

    // Idle, a close is not held back.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
}

// What the window says once a command has ended: a download's outcome on the status lines and
// in its result dialog (the counts, the copy's folder, the failed items with their causes), the
// ways to open the copy through the desktop services, the partial copy after a cancel, the
// cause after a failed make-list, and a window whose layout and texts stay as they were.
#include "support/SiteServer.h"
#include "support/WindowProbes.h"
#include "window/ResultDialog.h"
#include "window/TForm1.h"

#include <QDesktopServices>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/TestText.h"

using sm::test::BoxCloser;
using sm::test::ClosedPortUrl;
using sm::test::HtmlPage;
using sm::test::ProbeForm;
using sm::test::Route;
using sm::test::SiteServer;

inline void PrintTo(const QUrl& url, std::ostream* os)
{
    *os << url.toString().toStdString();
}

namespace {

// Takes the file URLs handed to the desktop services while it lives, instead of a browser or a
// file manager.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// Every text and place of the window that the commands must leave as they are (the status
// lines, the count, the list and the bar are the commands' own).
QStringList FixedTexts(const sm::TForm1& form)
{
    QStringList texts = {form.windowTitle(),
                         QStringLiteral("%1x%2").arg(form.width()).arg(form.height()),
                         form.Button1->text(), form.Button2->text(), form.Button3->text(),
                         form.RadioGroup1->title()};
    for (const QRadioButton* button : form.RadioButtons)
        texts << button->text();
    for (int i = 0; i < form.CheckListBox1->count(); ++i)
        texts << form.CheckListBox1->item(i)->text();
    for (const QWidget* widget :
         std::vector<const QWidget*>{form.Panel1, form.Button1, form.Button2, form.Button3,
                                     form.RadioGroup1, form.CheckListBox1, form.Edit1,
                                     form.Edit2, form.Edit3, form.Memo1, form.ProgressBar1}) {
        const QRect r = widget->geometry();
        texts << QStringLiteral("%1 %2,%3 %4x%5")
                     .arg(widget->objectName())
                     .arg(r.x())
                     .arg(r.y())
                     .arg(r.width())
                     .arg(r.height());
    }
    return texts;
}

QStringList Lines(const QString& text)
{
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The first line of a report: the outcome, with a time that no test can know.
const QRegularExpression kFinished(QStringLiteral("^Finished in \\d+\\.\\d\\d s\\.$"));
const QRegularExpression kFinishedTwoFailed(
    QStringLiteral("^Finished in \\d+\\.\\d\\d s; 2 items failed\\.$"));
const QRegularExpression kCancelled(QStringLiteral("^Cancelled after \\d+\\.\\d\\d s\\.$"));
const QRegularExpression kFailed(QStringLiteral("^Failed after \\d+\\.\\d\\d s\\.$"));

class OutcomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QApplication::setQuitOnLastWindowClosed(false);
        form.mirror().options.fetchSettings.connectTimeoutMs = 3000;
        form.mirror().options.fetchSettings.inactivityTimeoutMs = 3000;
        ASSERT_TRUE(out.isValid());
        form.mirror().options.saveParent = out.path() + "/";
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        root = server.copyRoot(out.path());

        // A site with a page that fails and an image that fails.
        server.addPage("/site/index.html",
                       HtmlPage("<a href=\"a.html\">a</a> <a href=\"broken.html\">b</a>"
                                " <img src=\"ok.gif\"> <img src=\"gone.gif\">"));
        server.addPage("/site/a.html", HtmlPage("<p>a</p>"));
        server.add(Route{"/site/broken.html", 500, "text/html", "<p>down</p>"});
        server.addPage("/site/ok.gif", "GIF89a", "image/gif");
        server.add(Route{"/site/gone.gif", 404, "text/html", "<p>no</p>"});
        // A page with nothing that fails.
        server.addPage("/clean/index.html", HtmlPage("<img src=\"pic.gif\">"));
        server.addPage("/clean/pic.gif", "GIF89a", "image/gif");
    }

    void makeList(const std::string& path, int depth)
    {
        form.Edit1->setText(server.url(path));
        QTest::mouseClick(form.RadioButtons[depth], Qt::LeftButton);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
    }

    SiteServer server;
    QTemporaryDir out;
    ProbeForm form;
    QString root; // the copy's folder, PARENT/000/127.0.0.1+PORT/
};

} // namespace

TEST_F(OutcomeTest, DownloadShowsItsOutcomeAndOpensTheCopy)
{
    struct Case {
        std::string start;
        int depth;
        const QRegularExpression& outcome;
        QStringList counts; // the summary lines between the outcome and the copy
        QStringList failed; // in any order
    };
    const std::vector<Case> cases = {
        {"/clean/index.html", 0, kFinished,
         {"Pages: 1 listed, 1 saved, 0 failed.",
          "Files: 1 fetched, 0 reused from this run, 0 failed, 0 skipped."},
         {}},
        {"/site/index.html", 1, kFinishedTwoFailed,
         {"Pages: 3 listed, 2 saved, 1 failed.",
          "Files: 1 fetched, 0 reused from this run, 1 failed, 0 skipped."},
         {"failed: " + server.url("/site/broken.html") + " (HTTP 500 Internal Server Error)",
          "failed: " + server.url("/site/gone.gif") + " (HTTP 404 Not Found)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        makeList(c.start, c.depth);
        ASSERT_EQ(form.mirror().FListLinkPages.count(), 1 + 2 * c.depth);
        const QStringList before = FixedTexts(form);
        // While it runs, the bar moves as the pages are done.
        int furthest = 0;
        form.onProcessMessages = [&](int) {
            if (form.isBusy())
                furthest = std::max(furthest, form.ProgressBar1->value());
        };
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        form.onProcessMessages = nullptr;
        ASSERT_FALSE(form.isBusy());
        EXPECT_EQ(furthest, form.mirror().FListLinkPages.count());
        EXPECT_EQ(form.ProgressBar1->value(), 0);

        // The status lines: the outcome and where the copy is.
        EXPECT_TRUE(c.outcome.match(form.Edit2->text()).hasMatch()) << form.Edit2->text().toStdString();
        EXPECT_EQ(form.Edit3->text(), "Copy: " + root);
        EXPECT_EQ(FixedTexts(form), before);
        EXPECT_EQ(form.size(), QSize(622, 392));

        // The dialog: the whole report, the failed items apart.
        sm::window::ResultDialog* dialog = form.resultDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->isModal());
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("結果"));
        const QStringList summary = Lines(dialog->Summary->text());
        ASSERT_EQ(summary.size(), 5) << summary.join("|").toStdString();
        EXPECT_EQ(summary[0], form.Edit2->text());
        EXPECT_EQ(summary.mid(1, 2), c.counts);
        EXPECT_TRUE(summary[3].startsWith("Written: ")) << summary[3].toStdString();
        EXPECT_EQ(summary[4], "Copy: " + root);
        QStringList failed = Lines(dialog->FailedItems->toPlainText());
        failed.sort();
        QStringList expectedFailed = c.failed;
        expectedFailed.sort();
        EXPECT_EQ(failed, expectedFailed);
        EXPECT_EQ(dialog->FailedItems->isVisible(), !c.failed.isEmpty());

        // Opening the copy asks the desktop for the saved start page and for the folder.
        ASSERT_TRUE(dialog->OpenPage->isVisible());
        ASSERT_TRUE(dialog->OpenFolder->isVisible());
        OpenedUrls opened;
        QTest::mouseClick(dialog->OpenPage, Qt::LeftButton);
        QTest::mouseClick(dialog->OpenFolder, Qt::LeftButton);
        const QString startPage = root + "jump_downloadpage.html";
        EXPECT_EQ(opened.urls, (QList<QUrl>{QUrl::fromLocalFile(startPage),
                                            QUrl::fromLocalFile(root)}));
        QFile page(startPage);
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        const QString localStart = QString::fromStdString(c.start).mid(1);
        EXPECT_TRUE(page.readAll().contains(("URL=" + localStart).toUtf8()));
        EXPECT_TRUE(QFile::exists(root + localStart));
        EXPECT_TRUE(dialog->isVisible()); // opening leaves the report up

        QTest::mouseClick(dialog->CloseButton, Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible());
    }
}

TEST_F(OutcomeTest, CancelledDownloadNamesThePartialCopy)
{
    // The last page is slow to come: the cancel arrives while the run waits for it, once the
    // start page is on disk.
    server.addPage("/slow/index.html", HtmlPage("<a href=\"p1.html\">1</a> <a href=\"p2.html\">2</a>"
                                                " <a href=\"p3.html\">3</a>"));
    server.addPage("/slow/p1.html", HtmlPage("<p>1</p>"));
    server.addPage("/slow/p2.html", HtmlPage("<p>2</p>"));
    makeList("/slow/index.html", 1);
    ASSERT_EQ(form.mirror().FListLinkPages.count(), 4);
    Route slow{"/slow/p3.html", 200, "text/html", HtmlPage("<p>3</p>")};
    slow.delayMs = 60000;
    server.add(slow);
    form.onProcessMessages = [&](int) {
        if (form.isBusy() && QFile::exists(root + "slow/index.html") && !form.mirror().FIsCancel)
            QTest::mouseClick(form.Button3, Qt::LeftButton);
    };
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    ASSERT_TRUE(form.mirror().FIsCancel);

    EXPECT_TRUE(kCancelled.match(form.Edit2->text()).hasMatch()) << form.Edit2->text().toStdString();
    EXPECT_EQ(form.Edit3->text(), "Partial copy: " + root);
    EXPECT_FALSE(QFile::exists(root + "jump_downloadpage.html"));

    sm::window::ResultDialog* dialog = form.resultDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    const QStringList summary = Lines(dialog->Summary->text());
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_EQ(summary.first(), form.Edit2->text());
    EXPECT_EQ(summary.last(), "Partial copy: " + root);
    // No start page was written: only the folder is offered.
    EXPECT_FALSE(dialog->OpenPage->isVisible());
    ASSERT_TRUE(dialog->OpenFolder->isVisible());
    OpenedUrls opened;
    QTest::mouseClick(dialog->OpenFolder, Qt::LeftButton);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(root)});

    // The next command starts without the last one's report.
    form.onProcessMessages = [&](int) {
        EXPECT_FALSE(form.Edit3->text().startsWith("Partial copy"));
        EXPECT_FALSE(dialog->isVisible());
    };
    makeList("/clean/index.html", 0);
    EXPECT_TRUE(form.Edit2->text().isEmpty());
    EXPECT_TRUE(form.Edit3->text().isEmpty());
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(OutcomeTest, FailedMakeListKeepsItsCauseOnTheStatusLines)
{
    BoxCloser closer(form);
    const QString closedPort = ClosedPortUrl("/site/index.html");
    struct Case {
        QString url;
        QString cause;
    } cases[] = {
        {server.url("/site/missing.html"), "HTTP 404 Not Found"},
        {server.url("/site/broken.html"), "HTTP 500 Internal Server Error"},
        {closedPort, "connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const std::size_t boxes = closer.seen().size();
        form.Edit1->setText(c.url);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        // The failure box as before, and after it the status lines.
        ASSERT_EQ(closer.seen().size(), boxes + 1);
        EXPECT_EQ(closer.seen().back().detailedText, c.cause);
        EXPECT_TRUE(kFailed.match(form.Edit2->text()).hasMatch()) << form.Edit2->text().toStdString();
        EXPECT_EQ(form.Edit3->text(), "failed: " + c.url + " (" + c.cause + ")");
        EXPECT_FALSE(form.Button2->isEnabled());
        EXPECT_EQ(form.resultDialog(), nullptr); // no download, no report of one
    }

    // A cancelled make-list says so; it makes no copy, so there is nothing more to tell.
    form.onProcessMessages = [&](int) {
        if (server.hits("/site/index.html") == 1 && !form.mirror().FIsCancel)
            QTest::mouseClick(form.Button3, Qt::LeftButton);
    };
    makeList("/site/index.html", 2);
    EXPECT_TRUE(form.mirror().FListLinkPages.isEmpty());
    EXPECT_TRUE(kCancelled.match(form.Edit2->text()).hasMatch()) << form.Edit2->text().toStdString();
    EXPECT_TRUE(form.Edit3->text().isEmpty());

    // A make-list that works shows its list and leaves the status lines empty, as before.
    form.onProcessMessages = nullptr;
    makeList("/clean/index.html", 0);
    EXPECT_TRUE(form.Button2->isEnabled());
    EXPECT_TRUE(form.Edit2->text().isEmpty());
    EXPECT_TRUE(form.Edit3->text().isEmpty());
    EXPECT_EQ(closer.seen().size(), std::size(cases));
}

TEST_F(OutcomeTest, ErrorThatEndsTheDownloadCarriesTheReportInItsBox)
{
    BoxCloser closer(form);
    // The copy would go under a regular file: no folder can be made there.
    QFile blocker(out.path() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    form.mirror().options.saveParent = out.path() + "/blocker/";
    makeList("/clean/index.html", 0);
    ASSERT_TRUE(form.Button2->isEnabled());
    QTest::mouseClick(form.Button2, Qt::LeftButton);

    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].icon, QMessageBox::Critical);
    const QStringList details = Lines(closer.seen()[0].detailedText);
    ASSERT_GE(details.size(), 2) << closer.seen()[0].detailedText.toStdString();
    EXPECT_TRUE(kFailed.match(details[0]).hasMatch()) << details[0].toStdString();
    EXPECT_EQ(details[1], "Pages: 1 listed, 0 saved, 0 failed.");
    // No copy was begun: none is named, none offered.
    for (const QString& line : details)
        EXPECT_FALSE(line.contains("copy")) << line.toStdString();
    EXPECT_EQ(form.resultDialog(), nullptr);
}

TEST_F(OutcomeTest, ClosingDuringADownloadClosesWithoutAReport)
{
    makeList("/site/index.html", 1);
    form.onProcessMessages = [&](int) {
        if (form.isBusy() && !form.mirror().FIsCancel)
            form.close();
    };
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_TRUE(form.mirror().FIsCancel);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.resultDialog(), nullptr);
}

#include "window_outcome_test.moc"

// The window's start URL as the user gives it: typed percent-encoded (kept as typed), typed raw,
// or pasted; the make-list and download buttons ask the server for the page once encoded and
// save it under its decoded name.
#include "support/FolderTest.h"
#include "support/SiteServer.h"
#include "window/TForm1.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/TestText.h"

using sm::TForm1;
using sm::test::FileBytes;
using sm::test::HtmlPage;
using sm::test::SiteServer;
using sm::test::U;

namespace {

enum class Entry { Typed, Pasted };

struct WindowCase {
    const char* name;
    Entry entry;
    const char* given;  // what follows http://127.0.0.1:PORT in the edit or on the clipboard
    const char* target; // the request target the server must see
    const char* route;  // the decoded path the page is served at
    const char* saved;  // the page's file below the copy's save root
};

const WindowCase kWindowCases[] = {
    {"typed encoded blank", Entry::Typed, "/a%20b.html", "/a%20b.html", "/a b.html", "a b.html"},
    {"typed encoded Japanese", Entry::Typed, "/%E6%97%A5.html", "/%E6%97%A5.html", "/日.html",
     "日.html"},
    {"typed raw Japanese", Entry::Typed, "/日.html", "/%E6%97%A5.html", "/日.html", "日.html"},
    {"typed percent before non-digits", Entry::Typed, "/50%zz.html", "/50%25zz.html",
     "/50%zz.html", "50%zz.html"},
    {"pasted encoded Japanese", Entry::Pasted, "/%E6%97%A5.html", "/%E6%97%A5.html", "/日.html",
     "日.html"},
};

// Types text into the edit one character at a time, as key presses that carry the character
// (QTest's own key clicks take ASCII only).
void TypeInto(QLineEdit* edit, const QString& text)
{
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &release);
    }
}

// Closes every message box that opens while it lives (a failure box of the make-list command),
// after noting its text.
class BoxCloser {
public:
    BoxCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            m_texts.append(box->text());
            box->button(QMessageBox::Ok)->click();
        });
        m_timer.start(10);
    }
    QStringList texts() const { return m_texts; }

private:
    QTimer m_timer;
    QStringList m_texts;
};

} // namespace

TEST(WindowStartUrl, TypedOrPastedStartUrlAsksForThePageOnce)
{
    QApplication::setQuitOnLastWindowClosed(false);
    for (const WindowCase& c : kWindowCases) {
        SiteServer server;
        const std::string marker = std::string("page of case ") + c.name;
        server.addPage(c.route, HtmlPage("<p>" + marker + "</p>"));
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());

        TForm1 form;
        form.mirror().options.fetchSettings.connectTimeoutMs = 3000;
        form.mirror().options.fetchSettings.inactivityTimeoutMs = 3000;
        form.mirror().options.saveParent = out.path() + "/";
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        QLineEdit* edit = form.Edit1;
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        const QString start = QString::fromStdString(server.base()) + U(c.given);
        if (c.entry == Entry::Typed) {
            TypeInto(edit, start);
            ASSERT_EQ(edit->text(), start) << c.name; // what is typed stays as typed
        } else {
            QGuiApplication::clipboard()->setText(start);
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        }

        const BoxCloser closer;
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        EXPECT_TRUE(form.Button2->isEnabled()) << c.name;
        QTest::mouseClick(form.Button2, Qt::LeftButton);

        EXPECT_EQ(closer.texts(), QStringList()) << c.name;

        std::vector<std::string> pages = server.requestTargets();
        pages.erase(std::remove(pages.begin(), pages.end(), std::string("/robots.txt")),
                    pages.end());
        EXPECT_FALSE(pages.empty()) << c.name;
        EXPECT_TRUE(std::all_of(pages.begin(), pages.end(),
                                [&](const std::string& t) { return t == c.target; }))
            << c.name << ": " << ::testing::PrintToString(pages);
        const auto saved = FileBytes(server.copyRoot(out.path()) + U(c.saved));
        EXPECT_TRUE(saved.has_value() && saved->contains(QByteArray::fromStdString(marker)))
            << c.name << ": the copy holds " << ::testing::PrintToString(
                   sm::test::FilesBelow(server.copyRoot(out.path())).join(", ").toStdString());
    }
}

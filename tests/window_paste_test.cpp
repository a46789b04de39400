// The start-URL edit: what is pasted is percent-decoded and replaces the whole text; what the
// program sets is decoded once; what is typed is kept.
#include "window/TForm1.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <ostream>

#include "support/TestText.h"

using sm::TForm1;

namespace {

class PasteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QApplication::setQuitOnLastWindowClosed(false);
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        edit = form.Edit1;
        edit->setFocus(Qt::OtherFocusReason);
    }

    // Puts text in the edit as the user would have typed it, cursor at position.
    void typeText(const QString& text, int position)
    {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        edit->setCursorPosition(position);
        ASSERT_EQ(edit->text(), text);
    }

    static void setClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

    TForm1 form;
    QLineEdit* edit = nullptr;
};

const QString kEncodedPage = QStringLiteral("http://h/%E3%83%9A%E3%83%BC%E3%82%B8.html");
const QString kDecodedPage = QStringLiteral("http://h/ページ.html");

} // namespace

TEST_F(PasteTest, KeyboardPasteDecodesAndReplacesTheWholeText)
{
    struct Case {
        const char* name;
        QString before;
        int cursor;
        QString clipboard;
        QString after;
    } cases[] = {
        {"encoded UTF-8 page name", "", 0, kEncodedPage, kDecodedPage},
        {"into the middle of a text", "http://old/abc.html", 10, "http://new/a%20b.html",
         "http://new/a b.html"},
        {"decoded twice", "", 0, "http://h/%2541.html", "http://h/A.html"},
        {"nothing to decode", "http://x/", 3, "http://h/plain.html", "http://h/plain.html"},
    };
    const QKeyCombination keys[] = {Qt::ControlModifier | Qt::Key_V,
                                    Qt::ShiftModifier | Qt::Key_Insert};
    for (const QKeyCombination key : keys) {
        for (const Case& c : cases) {
            typeText(c.before, c.cursor);
            setClipboard(c.clipboard);
            QTest::keyClick(edit, key.key(), key.keyboardModifiers());
            EXPECT_EQ(edit->text(), c.after) << c.name << " with " << QKeySequence(key).toString().toStdString();
        }
    }
}

TEST_F(PasteTest, ContextMenuPasteDecodes)
{
    typeText("http://old/", 4);
    setClipboard(kEncodedPage);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(edit, &event);

    QMenu* menu = nullptr;
    for (QMenu* candidate : edit->findChildren<QMenu*>()) {
        if (candidate->isVisible())
            menu = candidate;
    }
    ASSERT_NE(menu, nullptr);
    QAction* paste = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text().startsWith(QLineEdit::tr("&Paste")))
            paste = action;
    }
    ASSERT_NE(paste, nullptr);
    ASSERT_TRUE(paste->isEnabled());
    paste->trigger();
    menu->close();
    EXPECT_EQ(edit->text(), kDecodedPage);
}

TEST_F(PasteTest, MiddleButtonPastesTheSelectionDecoded)
{
    typeText("http://old/", 4);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("http://clip/%41"));
    if (clipboard->supportsSelection()) {
        clipboard->setText(kEncodedPage, QClipboard::Selection);
        QTest::mouseClick(edit, Qt::MiddleButton, {}, QPoint(5, edit->height() / 2));
        EXPECT_EQ(edit->text(), kDecodedPage);
    } else {
        // No selection to paste from on this platform: the button changes nothing.
        QTest::mouseClick(edit, Qt::MiddleButton, {}, QPoint(5, edit->height() / 2));
        EXPECT_EQ(edit->text(), "http://old/");
    }
}

TEST_F(PasteTest, TypingIsKeptAsTyped)
{
    typeText("http://h/%41%E3%83%9A.html", 0);
    EXPECT_EQ(edit->text(), "http://h/%41%E3%83%9A.html");
    QTest::keyClicks(edit, "x%2541");
    EXPECT_EQ(edit->text(), "x%2541http://h/%41%E3%83%9A.html");
}

TEST_F(PasteTest, ClipboardWithoutTextLeavesOnlyWhatTheEditDoes)
{
    typeText("http://h/%41.html", 5);
    auto* data = new QMimeData;
    data->setData(QStringLiteral("application/octet-stream"), QByteArray("\x01\x02", 2));
    QGuiApplication::clipboard()->setMimeData(data);
    ASSERT_FALSE(QGuiApplication::clipboard()->mimeData()->hasText());

    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), "http://h/%41.html"); // not decoded, not replaced
    EXPECT_EQ(edit->cursorPosition(), 5);
}

TEST_F(PasteTest, TextSetByTheProgramIsDecodedOnce)
{
    struct Case {
        QString set;
        QString shown;
    } cases[] = {
        {kEncodedPage, kDecodedPage},
        {"http://h/%2541.html", "http://h/%41.html"}, // one decoding, not two
        {"http://h/a%20b/", "http://h/a b/"},
        {"%zz", "%zz"}, // decoding yields nothing: kept
    };
    for (const Case& c : cases) {
        edit->setText(c.set);
        EXPECT_EQ(edit->text(), c.shown) << c.set.toStdString();
    }
    // The default URL went the same way at start.
    TForm1 other;
    EXPECT_EQ(other.Edit1->text(), TForm1::kDefaultStartUrl);
}

TEST_F(PasteTest, FocusSelectsTheWholeText)
{
    typeText("http://h/page.html", 3);
    form.Button1->setFocus(Qt::OtherFocusReason);
    edit->deselect();
    ASSERT_FALSE(edit->hasSelectedText());

    QTest::keyClick(form.Button1, Qt::Key_Tab); // Button2 and Button3 are disabled
    ASSERT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(edit->selectedText(), "http://h/page.html");

    form.Button1->setFocus(Qt::OtherFocusReason);
    edit->deselect();
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, edit->height() / 2));
    QTest::qWait(0);
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(edit->selectedText(), "http://h/page.html");

    form.Button1->setFocus(Qt::OtherFocusReason);
    edit->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(edit->selectedText(), "http://h/page.html");
}

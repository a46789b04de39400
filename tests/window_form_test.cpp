// The main window as it starts: captions, presets, places, fonts; the anchors on a resize; the
// extension list's click; the status-line shortener.
#include "urls/UrlOps.h"
#include "window/FitTextToWidth.h"
#include "window/TForm1.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "support/TestText.h"

// Lets googletest print rectangles readably when a comparison fails, for example QRect(0, 174, 622
// x 218). It stands in the global namespace, where QRect lives, so that argument-dependent lookup
// finds it.
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}

using sm::TForm1;

namespace {

// Gives each test a fresh, shown form. No server is needed, because these tests read the controls
// or call the form's methods directly and run no command.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QApplication::setQuitOnLastWindowClosed(false);
        form.show();
        // Item rectangles, grabbed pixels and focus are read from a window that has really been
        // laid out and shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    TForm1 form;
};

// One row of a placement table: an object name and the rectangle expected in the coordinates of
// the widget's parent, not of the window.
struct Place {
    const char* name;
    QRect rect;
};

// The widget of that name and its rectangle in its parent.
QRect PlaceOf(TForm1& form, const char* name)
{
    // The search goes through all descendants, so controls inside Panel1 are found as well as the
    // form's direct children.
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(name));
    // Non-fatal because googletest's ASSERT macros need a function returning void. A missing
    // widget gives an empty QRect, so the caller's comparison fails as well.
    EXPECT_NE(widget, nullptr) << name;
    return widget ? widget->geometry() : QRect();
}

// The width by which the shortener measures: the default face at the edit's font size.
int MeasuredWidth(const QLineEdit* edit, const QString& text)
{
    // Starts from the application's font and not the edit's, taking only the pixel size from the
    // edit. Measuring with the edit's own face would give other widths and break the exact limits
    // tested below.
    QFont font = QGuiApplication::font();
    font.setPixelSize(edit->font().pixelSize());
    return QFontMetrics(font).horizontalAdvance(text);
}

} // namespace

TEST_F(FormTest, StartsWithCaptionsAndPresets)
{
    EXPECT_EQ(form.windowTitle(), "Form1");
    EXPECT_EQ(form.size(), QSize(622, 392));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));

    EXPECT_EQ(form.Button1->text(), "リスト作成");
    EXPECT_EQ(form.Button2->text(), "ダウンロード");
    EXPECT_EQ(form.Button3->text(), "キャンセル");
    EXPECT_EQ(form.RadioGroup1->title(), "階層");
    // The caption of each radio button equals its index, so index, caption and depth are the same
    // number.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(form.RadioButtons[i]->text(), QString::number(i));
        EXPECT_EQ(form.RadioButtons[i]->parentWidget(), form.RadioGroup1);
    }
    EXPECT_TRUE(form.RadioButtons[0]->isChecked());
    EXPECT_EQ(form.depth(), 0);

    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_FALSE(form.Button2->isEnabled());
    EXPECT_FALSE(form.Button3->isEnabled());
    EXPECT_TRUE(form.RadioGroup1->isEnabled());
    EXPECT_TRUE(form.Label1->text().isEmpty());
    EXPECT_TRUE(form.Edit2->text().isEmpty());
    EXPECT_TRUE(form.Edit3->text().isEmpty());
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
    EXPECT_FALSE(form.Memo1->isReadOnly()); // the user may type into it
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    EXPECT_EQ(form.Edit1->text(), TForm1::kDefaultStartUrl);
    EXPECT_TRUE(form.Edit1->text().startsWith("http://"));
    EXPECT_TRUE(form.mirror().FListLinkPages.isEmpty());
    EXPECT_FALSE(form.mirror().FIsCancel);

    const QStringList items = {".gif", ".jpg", ".png", ".bmp", ".ico", ".css", ".js",
                               ".txt", ".pdf", ".zip", ".lzh", ".tar", ".7z",  ".exe",
                               ".xml", ".pas", ".dfm", ".dpr", ".dproj"};
    // Fatal, because the loop below reads one list item for each expected name.
    ASSERT_EQ(form.CheckListBox1->count(), items.size());
    for (int i = 0; i < items.size(); ++i) {
        const QListWidgetItem* item = form.CheckListBox1->item(i);
        EXPECT_EQ(item->text(), items.at(i));
        // Rows 0 to 7, .gif to .txt, start ticked; rows 8 to 18, .pdf to .dproj, do not.
        EXPECT_EQ(item->checkState(), i < 8 ? Qt::Checked : Qt::Unchecked) << i;
        EXPECT_TRUE(item->flags().testFlag(Qt::ItemIsUserCheckable));
    }
    EXPECT_EQ(form.tickedExtensions(), items.mid(0, 8));
}

TEST_F(FormTest, PlacesControlsAtTheirDesignRectangles)
{
    // The panel is 174 high and Memo1 starts at 174 with height 218, which fills the window down
    // to 392. The bar ends at 371 + 17 = 388, so it lies within Memo1's area.
    const Place places[] = {
        {"Panel1", {0, 0, 622, 174}},        {"Button1", {4, 2, 75, 25}},
        {"Button2", {4, 29, 75, 25}},        {"Button3", {540, 3, 75, 25}},
        {"Label1", {8, 62, 42, 13}},         {"RadioGroup1", {135, 6, 54, 88}},
        {"CheckListBox1", {195, 7, 340, 82}}, {"Edit1", {5, 99, 613, 21}},
        {"Edit2", {8, 130, 608, 21}},        {"Edit3", {8, 148, 608, 21}},
        {"Memo1", {0, 174, 622, 218}},       {"ProgressBar1", {5, 371, 612, 17}},
    };
    for (const Place& place : places)
        EXPECT_EQ(PlaceOf(form, place.name), place.rect) << place.name;

    // The rectangles above are relative to the parent, so they place a control correctly only
    // together with the right parent.
    EXPECT_EQ(form.Memo1->parentWidget(), &form);
    EXPECT_EQ(form.ProgressBar1->parentWidget(), &form);
    EXPECT_EQ(form.Edit1->parentWidget(), form.Panel1);
    // The bar lies over the bottom of the list, not under it.
    EXPECT_EQ(form.childAt(form.ProgressBar1->geometry().center()), form.ProgressBar1);
}

TEST_F(FormTest, AnchoredControlsFollowTheEdgesOnResize)
{
    form.resize(800, 500); // 178 wider, 108 higher
    // Lets pending resize and layout events run before the rectangles are read.
    QTest::qWait(0);
    // A right anchor adds 178 and a bottom anchor 108. Button3 moves from 540 to 718, Edit1 widens
    // from 613 to 791, Memo1 grows from 218 to 326 high, and the bar moves down from 371 to 479
    // while widening from 612 to 790.
    const Place places[] = {
        {"Panel1", {0, 0, 800, 174}},        {"Button1", {4, 2, 75, 25}},
        {"Button2", {4, 29, 75, 25}},        {"Button3", {718, 3, 75, 25}},
        {"RadioGroup1", {135, 6, 54, 88}},   {"CheckListBox1", {195, 7, 340, 82}},
        {"Edit1", {5, 99, 791, 21}},         {"Edit2", {8, 130, 786, 21}},
        {"Edit3", {8, 148, 786, 21}},        {"Memo1", {0, 174, 800, 326}},
        {"ProgressBar1", {5, 479, 790, 17}},
    };
    for (const Place& place : places)
        EXPECT_EQ(PlaceOf(form, place.name), place.rect) << place.name;

    // Now 122 narrower and 92 lower than the design: Button3 goes to 540 - 122 = 418, Memo1 to 218
    // - 92 = 126 high. The anchors work from the design size in both directions, with no minimum
    // size in the way at 500 x 300.
    form.resize(500, 300); // narrower and lower than designed
    QTest::qWait(0);
    EXPECT_EQ(PlaceOf(form, "Button3"), QRect(418, 3, 75, 25));
    EXPECT_EQ(PlaceOf(form, "Edit1"), QRect(5, 99, 491, 21));
    EXPECT_EQ(PlaceOf(form, "Memo1"), QRect(0, 174, 500, 126));
    EXPECT_EQ(PlaceOf(form, "ProgressBar1"), QRect(5, 279, 490, 17));
}

TEST_F(FormTest, ColoursBordersAndFonts)
{
    // Edit1 is painted yellow.
    const QImage edit1 = form.Edit1->grab().toImage();
    // Reads a painted pixel, so the check covers what the style really draws. Four pixels from the
    // right edge at mid height is inside the border and clear of short text.
    EXPECT_EQ(edit1.pixelColor(edit1.width() - 4, edit1.height() / 2), QColor(240, 240, 0));
    // The status lines are read-only, without a frame, in their parent's colour.
    for (QLineEdit* edit : {form.Edit2, form.Edit3}) {
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_FALSE(edit->hasFrame());
        const QImage image = edit->grab().toImage();
        EXPECT_EQ(image.pixelColor(image.width() - 4, image.height() / 2),
                  form.Panel1->palette().color(QPalette::Window));
    }
    EXPECT_FALSE(form.Edit1->isReadOnly());

    // Named faces, or installed stand-ins; Japanese text has glyphs everywhere it is shown.
    struct FontCase {
        QWidget* widget;
        int pixels;
    } cases[] = {{form.Button1, 11}, {form.RadioGroup1, 11}, {form.Label1, 13},
                 {form.Edit1, 12},   {form.Edit2, 12},       {form.Edit3, 12},
                 {form.CheckListBox1, 12}, {form.Memo1, 13}};
    for (const FontCase& c : cases) {
        const QFont font = c.widget->font();
        EXPECT_EQ(font.pixelSize(), c.pixels) << c.widget->objectName().toStdString();
        ASSERT_FALSE(font.families().isEmpty());
        // The first family must be one that is installed; otherwise Qt would silently pick a
        // substitute and the text widths would differ between machines.
        EXPECT_TRUE(QFontDatabase::hasFamily(font.families().first()))
            << font.families().first().toStdString();
        // Asks for the glyph in the font itself, with ペ as a sample of Japanese text.
        EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'ペ')) << c.widget->objectName().toStdString();
    }
    // Tests the font that was actually resolved, through QFontInfo, not the one requested.
    EXPECT_EQ(QFontInfo(form.Edit1->font()).fixedPitch(), true);
}

TEST_F(FormTest, ExtensionItemsStandInFiveColumnsTopToBottom)
{
    QListWidget* list = form.CheckListBox1;
    const QRect viewport = list->viewport()->rect();
    // The items run down in columns of four: 19 = 4 x 4 + 3, so the fifth column holds three. Four
    // rows of 19 pixels take 76 of the list's 82.
    for (int i = 0; i < list->count(); ++i) {
        const QRect r = list->visualItemRect(list->item(i));
        EXPECT_EQ(r.height(), 19) << i;
        EXPECT_TRUE(viewport.contains(r)) << i; // all 19 visible, no scrolling
        if (i % 4 != 0) { // under the one before it, in the same column
            // QRect::bottom() is top + height - 1, so bottom() + 1 means the two items touch
            // without a gap.
            const QRect above = list->visualItemRect(list->item(i - 1));
            EXPECT_EQ(r.left(), above.left()) << i;
            EXPECT_EQ(r.top(), above.bottom() + 1) << i;
        } else if (i > 0) { // at the top of the next column
            // For a column's top item, i - 4 is the top of the column before it: item 8 is
            // compared with item 4. Equal tops and a larger left edge put the columns side by
            // side.
            const QRect first = list->visualItemRect(list->item(i - 4));
            EXPECT_EQ(r.top(), first.top()) << i;
            EXPECT_GT(r.left(), first.left()) << i;
        }
    }
}

TEST_F(FormTest, ClickOnAnExtensionLeavesNoItemSelected)
{
    QListWidget* list = form.CheckListBox1;
    // Asks the style where it draws the check box, so the click hits it under whichever style is
    // running.
    auto indicatorOf = [list](int row) {
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.rect = list->visualItemRect(list->item(row));
        // Without this feature the style reserves no room for a check box and the rectangle comes
        // back empty.
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list)
            .center();
    };
    auto textOf = [list](int row) {
        // A point near the item's right end at mid height, well away from the check box on the
        // left.
        const QRect r = list->visualItemRect(list->item(row));
        return QPoint(r.right() - 4, r.center().y());
    };

    // On the check box: the tick toggles.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, indicatorOf(9));
    // Row 9 is .zip, which starts unticked, so one click ticks it.
    EXPECT_EQ(list->item(9)->checkState(), Qt::Checked);
    EXPECT_EQ(list->currentRow(), -1);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, indicatorOf(0));
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(list->currentRow(), -1);

    // On the text: the list would select the item; the click takes the selection away again.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, textOf(3));
    // Row 3, .bmp, was ticked from the start and stays so: a click beside the check box does not
    // toggle.
    EXPECT_EQ(list->item(3)->checkState(), Qt::Checked);
    EXPECT_EQ(list->currentRow(), -1);
    EXPECT_TRUE(list->selectedItems().isEmpty());

    // From the preset .gif to .txt, mid(1, 7) drops .gif, unticked above, and .zip is added at the
    // end because the result follows the list's order.
    QStringList expected = TForm1::kExtensionItems.mid(1, 7);
    expected.append(".zip");
    EXPECT_EQ(form.tickedExtensions(), expected);
}

TEST_F(FormTest, TabOrderFollowsTheDesign)
{
    // Tab skips disabled widgets, and both buttons are disabled at the start.
    form.Button2->setEnabled(true);
    form.Button3->setEnabled(true);
    form.activateWindow();
    // Key focus goes to a widget only in the active window, so the focusWidget() checks depend on
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.Button1->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), form.Button1);
    // The radio group is a single Tab stop, at its checked button, which is why only
    // RadioButtons[0] appears. The read-only Edit2 and Edit3 still take focus.
    const QWidget* expected[] = {form.Button2, form.Button3,   form.Edit1,         form.RadioButtons[0],
                                 form.Edit2,   form.Edit3,     form.CheckListBox1, form.Memo1};
    for (const QWidget* widget : expected) {
        // The key goes to whichever widget has the focus now, so each step starts where the last
        // one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), widget) << widget->objectName().toStdString();
    }
}

TEST_F(FormTest, StatusTextThatFitsIsShownDecodedAndWhole)
{
    const QString text = QStringLiteral("http://host/%E3%83%9A%E3%83%BC%E3%82%B8.html");
    const QString decoded = QStringLiteral("http://host/ページ.html");
    // The same margin as the page events use: Edit2's width less 180 pixels, 608 - 180 = 428 at
    // the design size.
    const int allowance = form.Edit2->width() - 180;
    EXPECT_EQ(sm::FitTextToWidth(text, form.Edit2, allowance), decoded);
    // Empty text stays empty; it does not turn into the dots.
    EXPECT_EQ(sm::FitTextToWidth(QString(), form.Edit2, allowance), QString());
    // A width equal to the allowance still fits.
    EXPECT_EQ(sm::FitTextToWidth(text, form.Edit2, MeasuredWidth(form.Edit2, decoded)), decoded);

    form.listPageStarted(text);
    EXPECT_EQ(form.Edit2->text(), QStringLiteral("処理ページ : ") + decoded);
    form.clearStatus(sm::StatusLine::Page);
    EXPECT_TRUE(form.Edit2->text().isEmpty());
}

// Each event of the commands has its status line, its words and its pixel allowance.
TEST_F(FormTest, EachStatusEventIsWordedOnItsLineWithItsAllowance)
{
    // Decoded, this is 12 + 20 x 12 + 6 = 258 characters, far too long for a status line, so each
    // event must shorten it.
    const QString text = QStringLiteral("http://host/")
        + QStringLiteral("folder%20name/").repeated(20) + QStringLiteral("%E3%83%9A.html");
    struct EventCase {
        const char* name;
        std::function<void(sm::TForm1&, const QString&)> event;
        QLineEdit* edit;
        QLineEdit* other;
        QString prefix;
        int allowance;
    };
    // The last number is what the event takes off the width of its edit. With 608 pixels, the file
    // event leaves 448 for the address and the sheet event 423; the prefix is not part of the
    // measured text.
    const EventCase cases[] = {
        {"list page", [](sm::TForm1& f, const QString& u) { f.listPageStarted(u); }, form.Edit2,
         form.Edit3, QStringLiteral("処理ページ : "), 180},
        {"page", [](sm::TForm1& f, const QString& u) { f.pageStarted(u); }, form.Edit2,
         form.Edit3, QStringLiteral("処理ページ : "), 180},
        {"file", [](sm::TForm1& f, const QString& u) { f.fileStarted(u); }, form.Edit3,
         form.Edit2, QStringLiteral("処理中 : "), 160},
        {"sheet", [](sm::TForm1& f, const QString& u) { f.sheetStarted(u); }, form.Edit2,
         form.Edit3, QStringLiteral("CSS 処理中 : "), 185},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lines are emptied first, so that text left by the previous case cannot make the
        // check of the other line fail.
        form.clearStatus(sm::StatusLine::Page);
        form.clearStatus(sm::StatusLine::File);
        c.event(form, text);
        // The expected text comes from FitTextToWidth itself. This test therefore covers the line,
        // the prefix and the margin; the shortening has its own tests.
        EXPECT_EQ(c.edit->text(),
                  c.prefix + sm::FitTextToWidth(text, c.edit, c.edit->width() - c.allowance));
        EXPECT_TRUE(c.edit->text().endsWith(QStringLiteral("/ペ.html")));
        EXPECT_TRUE(c.other->text().isEmpty());
    }
}

TEST_F(FormTest, StatusTextThatDoesNotFitLosesItsFront)
{
    const QString text = QStringLiteral("http://host/")
        + QStringLiteral("folder%20name/").repeated(20) + QStringLiteral("%E3%83%9A.html");
    const QString decoded = sm::DecodeUrl(text);
    // Two fixed widths and the one the file event really uses, 608 - 160 = 448 at the design size.
    for (const int allowance : {100, 200, form.Edit3->width() - 160}) {
        const QString shown = sm::FitTextToWidth(text, form.Edit3, allowance);
        // Fatal, because the checks below take the text after these three characters as the tail.
        ASSERT_TRUE(shown.startsWith("...")) << allowance;
        const QString tail = shown.mid(3);
        EXPECT_TRUE(decoded.endsWith(tail)) << allowance;
        // Strictly less, dots included: shortened text must stay below the allowance, while whole
        // text may equal it.
        EXPECT_LT(MeasuredWidth(form.Edit3, shown), allowance);
        // The longest tail that fits: one character more would not.
        const QString longer = decoded.right(tail.size() + 1);
        // Together with the check above this pins the cut to a single position, since one more
        // character reaches or passes the allowance.
        EXPECT_GE(MeasuredWidth(form.Edit3, "..." + longer), allowance);
    }

    form.fileStarted(text);
    EXPECT_TRUE(form.Edit3->text().startsWith(QStringLiteral("処理中 : ...")));
    EXPECT_TRUE(form.Edit3->text().endsWith(QStringLiteral("/ペ.html")));
}

TEST_F(FormTest, TooNarrowForAnyCharacterGivesOnlyTheDots)
{
    const QString text = QStringLiteral("http://host/page.html");
    // A negative, a zero and a tiny width, and then exactly the width of the dots, which leaves no
    // room for a character. The dots are returned even where they are wider than the allowance.
    for (const int allowance : {-50, 0, 5, MeasuredWidth(form.Edit2, "...")})
        EXPECT_EQ(sm::FitTextToWidth(text, form.Edit2, allowance), "...") << allowance;

    // At 150 wide, Edit2 shrinks to 608 - 472 = 136 pixels, so the allowance becomes 136 - 180 =
    // -44. The event must cope with that negative width.
    form.resize(150, 300); // Edit2 narrower than its 180 pixel margin
    QTest::qWait(0);
    form.pageStarted(text);
    EXPECT_EQ(form.Edit2->text(), QStringLiteral("処理ページ : ..."));
}

TEST_F(FormTest, PageCountAndListReachTheirControls)
{
    form.listStarted();
    EXPECT_EQ(form.Label1->text(), QStringLiteral("0"));
    form.pagesCounted(12);
    EXPECT_EQ(form.Label1->text(), QStringLiteral("ページ数 : 12"));
    // The label grows with its text rather than cutting it.
    EXPECT_GE(form.Label1->width(), QFontMetrics(form.Label1->font()).horizontalAdvance(form.Label1->text()));
    // The label grows to the right from its fixed top left corner.
    EXPECT_EQ(form.Label1->pos(), QPoint(8, 62));
    // Dropping the list empties the label, which differs from the 0 of a list just started.
    form.listDropped();
    EXPECT_EQ(form.Label1->text(), QString());

    form.showPageList({"http://h/a.html", "http://h/ペ.html"});
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("http://h/a.html\nhttp://h/ペ.html"));
    // A control left with updates disabled would no longer repaint, so the new list would not be
    // seen.
    EXPECT_TRUE(form.Memo1->updatesEnabled());
    // An empty list must clear the text of the earlier one.
    form.showPageList({});
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());

    form.setProgressRange(0, 4);
    form.setProgressPosition(3);
    EXPECT_EQ(form.ProgressBar1->maximum(), 4);
    EXPECT_EQ(form.ProgressBar1->value(), 3);
    // QProgressBar ignores a value outside its range and would stay at 3, so reaching 4 shows that
    // the form limits the value itself.
    form.setProgressPosition(9); // beyond the end: held at the end
    EXPECT_EQ(form.ProgressBar1->value(), 4);
}

TEST_F(FormTest, CancelButtonSetsTheFlag)
{
    // The cancel button is disabled while idle and would ignore the click. Enabled by hand, it
    // shows that the click alone sets the flag, with no command running.
    form.Button3->setEnabled(true);
    QTest::mouseClick(form.Button3, Qt::LeftButton);
    EXPECT_TRUE(form.mirror().FIsCancel);
}

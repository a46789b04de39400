/*
 * Builds a fixed-design Qt window in code and drives a SiteMirror object from it: one button makes
 * a page list, a second downloads from it, a third cancels. Both commands go through runCommand,
 * which sets the window busy, calls the command's body directly on the GUI thread and sets it idle
 * again. While the body runs it reports back through the SiteView overrides, and processMessages
 * lets a cancel click or a close request in. When the body has returned, the button's slot turns
 * the outcome into status lines, an error box or the result dialog, and last carries out a close
 * that was put off.
 */
#include "window/TForm1.h"

#include "runtime/Error.h"
#include "runtime/PathText.h"
#include "site/MirrorRules.h"
#include "urls/UrlOps.h"
#include "window/FitTextToWidth.h"
#include "window/ResultDialog.h"
#include "window/SaveFolder.h"
#include "window/WindowFonts.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace sm {

const QString TForm1::kDefaultStartUrl = QStringLiteral("http://www.example.com/");

const QStringList TForm1::kExtensionItems = CheckListExtensions();

namespace {

// The design size of the client area; anchored controls keep their distances to its edges.
constexpr int kDesignWidth = 622;
// The client height splits into 174 pixels of panel and 218 of memo; createControls and
// layoutControls both compute from these constants, while the other places are written out as
// numbers in both.
constexpr int kDesignHeight = 392;
constexpr int kPanelHeight = 174;
constexpr int kCheckListColumns = 5;
constexpr int kCheckListItemHeight = 19;

// Looks like a label, with no frame and the parent's window colour as its base, but stays a line
// edit, so the text can still be selected, scrolled and copied.
QLineEdit* MakeStatusEdit(QWidget* parent, const QString& name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setFrame(false);
    edit->setReadOnly(true);
    edit->setFont(window::CourierFont(12));
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, parent->palette().color(QPalette::Window));
    edit->setPalette(palette);
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The steps depend on each other: the controls have to exist before setGeometry, since a resize
// leads to layoutControls, which uses their pointers unchecked, and before FormCreate, which fills
// and connects them.
TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_mirror(*this)
{
    // Beside the program only where that is the user's own folder; an installed window saves
    // into the download folder.
    m_mirror.options.saveParent = window::WindowSaveParent(path::ProgramDir());
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setFont(window::TahomaFont());
    createControls();
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen, the window is centred in an assumed 1024 x 768 area.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                    QSize(kDesignWidth, kDesignHeight), area));
    FormCreate();
}

// The child widgets are deleted by the QWidget base, after the members of this class are gone.
// Edit1 is therefore unhooked here first, so that none of its late events reach a half-destroyed
// form.
TForm1::~TForm1()
{
    FormDestroy();
}

void TForm1::createControls()
{
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));

    Edit1 = new QLineEdit(Panel1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFont(window::CourierFont(12));
    {
        QPalette palette = Edit1->palette();
        palette.setColor(QPalette::Base, QColor(240, 240, 0));
        Edit1->setPalette(palette);
        // A flat one-pixel border instead of the sunken frame.
        Edit1->setStyleSheet(QStringLiteral(
            "QLineEdit { background-color: rgb(240, 240, 0); border: 1px solid palette(dark); }"));
    }

    Button1 = MakeButton(Panel1, QStringLiteral("Button1"), QStringLiteral("リスト作成"));
    Button2 = MakeButton(Panel1, QStringLiteral("Button2"), QStringLiteral("ダウンロード"));
    Button3 = MakeButton(Panel1, QStringLiteral("Button3"), QStringLiteral("キャンセル"));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setFont(window::CourierFont(13));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    Label1 = new QLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(window::GothicFont(13));

    RadioGroup1 = new QGroupBox(QStringLiteral("階層"), Panel1);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    m_depthGroup = new QButtonGroup(this);
    m_depthGroup->setExclusive(true);
    {
        // One column of four items in the 54 x 88 box, sharing the height under the caption.
        const int captionHeight = QFontMetrics(RadioGroup1->font()).height();
        // With a caption 14 pixels high, 88 - 14 - 5 leaves 69: four items of 17 pixels and 1 left
        // over. The first starts at 14 + 1 + 0 = 15 and the last ends at 83, inside the box.
        const int free = 88 - captionHeight - 5;
        const int itemHeight = free / 4;
        const int top = captionHeight + 1 + (free % 4) / 2;
        for (int i = 0; i < 4; ++i) {
            RadioButtons[i] = new QRadioButton(QString::number(i), RadioGroup1);
            RadioButtons[i]->setObjectName(QStringLiteral("RadioGroup1_%1").arg(i));
            RadioButtons[i]->setGeometry(8, top + itemHeight * i, 44, itemHeight);
            // The button's id is its depth, which is what lets depth() return checkedId() as it
            // is.
            m_depthGroup->addButton(RadioButtons[i], i);
        }
    }
    RadioButtons[0]->setChecked(true);

    Edit2 = MakeStatusEdit(Panel1, QStringLiteral("Edit2"));
    Edit3 = MakeStatusEdit(Panel1, QStringLiteral("Edit3"));

    CheckListBox1 = new QListWidget(Panel1);
    CheckListBox1->setObjectName(QStringLiteral("CheckListBox1"));
    CheckListBox1->setFont(window::CourierFont(12));
    {
        QPalette palette = CheckListBox1->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Button));
        CheckListBox1->setPalette(palette);
    }
    // Columns of items that run from top to bottom and wrap into the next column.
    CheckListBox1->setViewMode(QListView::ListMode);
    // Both scroll bars are off, so the items have to fit the box: 82 pixels hold four rows of 19,
    // which with five columns makes room for 20 items. A longer extension list needs a larger box
    // or other grid numbers.
    CheckListBox1->setFlow(QListView::TopToBottom);
    CheckListBox1->setWrapping(true);
    CheckListBox1->setMovement(QListView::Static);
    CheckListBox1->setResizeMode(QListView::Adjust);
    CheckListBox1->setUniformItemSizes(true);
    CheckListBox1->setSpacing(0);
    CheckListBox1->setTextElideMode(Qt::ElideNone); // ".dproj" rather than ".dpr..."
    CheckListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    CheckListBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CheckListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CheckListBox1->setGeometry(195, 7, 340, 82);
    // With a frame of 1 pixel this is (340 - 2) / 5 = 67; the division rounds down, so five
    // columns do not exceed the inner width and push the last one out of view.
    const int columnWidth = (340 - 2 * CheckListBox1->frameWidth()) / kCheckListColumns;
    CheckListBox1->setGridSize(QSize(columnWidth, kCheckListItemHeight));
    for (const QString& text : kExtensionItems) {
        auto* item = new QListWidgetItem(text, CheckListBox1);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setSizeHint(QSize(columnWidth, kCheckListItemHeight));
    }

    // Fixed places; the anchored ones are placed again on every resize.
    Panel1->setGeometry(0, 0, kDesignWidth, kPanelHeight);
    Button1->setGeometry(4, 2, 75, 25);
    Button2->setGeometry(4, 29, 75, 25);
    Button3->setGeometry(540, 3, 75, 25);
    Label1->setGeometry(8, 62, 42, 13);
    RadioGroup1->setGeometry(135, 6, 54, 88);
    Edit1->setGeometry(5, 99, 613, 21);
    Edit2->setGeometry(8, 130, 608, 21);
    Edit3->setGeometry(8, 148, 608, 21);
    Memo1->setGeometry(0, kPanelHeight, kDesignWidth, kDesignHeight - kPanelHeight);
    ProgressBar1->setGeometry(5, 371, 612, 17);
    // The bar lies inside the memo's area, at y 371 to 388 of 174 to 392, so it must be above the
    // memo in the stacking order to be seen.
    ProgressBar1->raise();

    // Each call places its second widget after its first, so the pairs form one chain and have to
    // stay in this order.
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Edit1);
    setTabOrder(Edit1, RadioButtons[0]);
    for (int i = 1; i < 4; ++i)
        setTabOrder(RadioButtons[i - 1], RadioButtons[i]);
    setTabOrder(RadioButtons[3], Edit2);
    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, CheckListBox1);
    setTabOrder(CheckListBox1, Memo1);
    setTabOrder(Memo1, ProgressBar1);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(CheckListBox1, &QListWidget::clicked, this, &TForm1::CheckListBox1Click);
}

void TForm1::FormCreate()
{
    // The start-URL edit's events come here first (Edit1WindowProc), so that a paste can be
    // followed by its decoding; a text that the program sets is decoded through the change notice.
    Edit1->installEventFilter(this);
    // Set before the start URL is put in further down; Edit1TextChanged ignores changes while this
    // is false, and the default text would stay undecoded.
    m_edit1Hooked = true;
    // Relies on QLineEdit sending textEdited before textChanged for a user's change: the flag is
    // raised here and used up by the textChanged that follows. setText sends no textEdited, which
    // is how the two sources are told apart.
    connect(Edit1, &QLineEdit::textEdited, this, [this] { m_edit1Edited = true; });
    connect(Edit1, &QLineEdit::textChanged, this, &TForm1::Edit1TextChanged);

    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Label1->clear();
    Edit2->clear();
    Edit3->clear();
    for (int i = 0; i < CheckListBox1->count(); ++i)
        CheckListBox1->item(i)->setCheckState(i < kTickedAtStart ? Qt::Checked : Qt::Unchecked);
    Memo1->clear();
    Edit1->setText(kDefaultStartUrl);

    // Every widget of the window and the cursor it has of its own, to come back to after a
    // command (the edits keep their text cursor, the others inherit).
    m_cursors.clear();
    // Runs once the controls exist and also finds their inner widgets, such as viewports and
    // scroll bars. A widget made later, like the result dialog, is not in the list, so the busy
    // and idle states leave its cursor alone.
    for (QWidget* widget : findChildren<QWidget*>()) {
        std::optional<QCursor> own;
        if (widget->testAttribute(Qt::WA_SetCursor))
            own = widget->cursor();
        m_cursors.emplace_back(widget, own);
    }
}

void TForm1::FormDestroy()
{
    if (m_edit1Hooked && Edit1) {
        Edit1->removeEventFilter(this);
        m_edit1Hooked = false;
    }
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

// Width growth goes to the edits, the memo and the bar, and moves Button3; height growth goes to
// the memo and moves the bar. At 722 x 492, dw and dh are both 100: Button3 moves to x 640, Edit1
// is 713 wide and the bar sits at y 471. The clamps keep sizes from going negative in a very small
// window.
void TForm1::layoutControls()
{
    const int w = width();
    const int h = height();
    const int dw = w - kDesignWidth;   // growth against the design size
    const int dh = h - kDesignHeight;
    Panel1->setGeometry(0, 0, w, kPanelHeight);
    Button3->move(540 + dw, 3);
    Edit1->setGeometry(5, 99, std::max(0, 613 + dw), 21);
    Edit2->setGeometry(8, 130, std::max(0, 608 + dw), 21);
    Edit3->setGeometry(8, 148, std::max(0, 608 + dw), 21);
    Memo1->setGeometry(0, kPanelHeight, w, std::max(0, h - kPanelHeight));
    ProgressBar1->setGeometry(5, 371 + dh, std::max(0, 612 + dw), 17);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (m_busy) {
        // The command runs inside this window's handlers: ask it to stop, and close once it
        // has returned.
        m_mirror.FIsCancel.cancel();
        // closeIfAsked reads this at the end of the button's slot and repeats the close, which
        // then takes the path below because m_busy is false again.
        m_closeWhenIdle = true;
        event->ignore();
        return;
    }
    if (m_result)
        m_result->close();
    QWidget::closeEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Edit1 && m_edit1Hooked)
        return Edit1WindowProc(event);
    return QWidget::eventFilter(watched, event);
}

// Where the edit has to act first, the event is handed to it by a direct event() call, which does
// not pass the event filter again, so there is no recursion. Returning true then stops Qt from
// delivering the same event a second time, which would paste twice.
bool TForm1::Edit1WindowProc(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool paste = key->matches(QKeySequence::Paste)
            || (key->key() == Qt::Key_Insert && key->modifiers() == Qt::ShiftModifier);
        if (!paste)
            return false;
        Edit1->event(event);
        decodePaste(QClipboard::Clipboard);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::MiddleButton)
            return false;
        // The X11 selection paste; where there is no selection, the button pastes nothing.
        Edit1->event(event);
        // QLineEdit inserts the selection on the release of the middle button, so the decoding
        // comes after that release and not after the press.
        if (QGuiApplication::clipboard()->supportsSelection())
            decodePaste(QClipboard::Selection);
        return true;
    }
    case QEvent::ContextMenu: {
        const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        QMenu* menu = createEdit1ContextMenu();
        // The menu belongs to the caller of createStandardContextMenu, and popup() returns at
        // once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(menuEvent->globalPos());
        return true;
    }
    case QEvent::FocusIn: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        Edit1->event(event);
        // A mouse press that gives the focus is still to be handled and would clear a selection
        // made now; the zero timer runs after it. Edit1 as the timer's target means nothing is
        // called if it is gone by then.
        if (reason == Qt::MouseFocusReason) {
            // The press that gave the focus places the cursor after this; select after it.
            QTimer::singleShot(0, Edit1, &QLineEdit::selectAll);
        } else {
            Edit1->selectAll();
        }
        return true;
    }
    default:
        return false;
    }
}

// The paste entry is recognised by its text, translated in QLineEdit's own context so that it
// matches in other languages too. The shortcut after the tab is cut off first: "&Paste\tCtrl+V" is
// compared as "&Paste".
QMenu* TForm1::createEdit1ContextMenu()
{
    QMenu* menu = Edit1->createStandardContextMenu();
    const QString pasteText = QLineEdit::tr("&Paste");
    for (QAction* action : menu->actions()) {
        if (action->text().section(QLatin1Char('\t'), 0, 0) == pasteText) {
            // Connected after the edit's own paste, so it runs once that is done.
            connect(action, &QAction::triggered, this,
                    [this] { decodePaste(QClipboard::Clipboard); });
        }
    }
    return menu;
}

// Reads the clipboard again instead of the edit, so it does not matter where the edit inserted the
// text. When the clipboard has no text for this mode, the edit stays as it is. The setText here
// counts as a change by the program, so a text that differs from the current one also passes
// through Edit1TextChanged and its decoding.
void TForm1::decodePaste(int clipboardMode)
{
    const auto mode = static_cast<QClipboard::Mode>(clipboardMode);
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard->mimeData(mode);
    if (!data || !data->hasText())
        return;
    // The whole text is replaced, not only the pasted part.
    Edit1->setText(DecodeUrl(clipboard->text(mode)));
}

void TForm1::Edit1TextChanged()
{
    if (m_edit1Edited) { // typed or pasted by the user: kept as it is
        m_edit1Edited = false;
        return;
    }
    if (m_edit1Decoding || !m_edit1Hooked)
        return;
    // setText sends textChanged again when decoding altered the text; the flag makes that nested
    // call return at once instead of decoding its own result.
    m_edit1Decoding = true;
    Edit1->setText(DecodeUrl(Edit1->text()));
    m_edit1Decoding = false;
}

int TForm1::depth() const
{
    return m_depthGroup->checkedId();
}

QStringList TForm1::tickedExtensions() const
{
    QStringList ticked;
    for (int i = 0; i < CheckListBox1->count(); ++i) {
        const QListWidgetItem* item = CheckListBox1->item(i);
        if (item->checkState() == Qt::Checked)
            ticked.append(item->text());
    }
    return ticked;
}

// Clearing the current row and the selection does not touch the check states, which
// tickedExtensions reads.
void TForm1::CheckListBox1Click()
{
    // Only the check marks stay visible after a click, no highlighted item.
    CheckListBox1->setCurrentRow(-1);
    CheckListBox1->clearSelection();
}

// The button is enabled just while a command runs, so this slot is called from events handled
// inside that command. It leaves the request in the flag and returns; the window becomes idle when
// the body itself returns.
void TForm1::Button3Click()
{
    m_mirror.FIsCancel.cancel();
}

// Errors of the three caught kinds are returned in CommandRun rather than passed on, so
// enterIdleState runs after them as after a success and the buttons come back. Showing the error
// is left to the caller, once the window is idle.
template <typename Command> TForm1::CommandRun TForm1::runCommand(Command command)
{
    enterBusyState();
    QElapsedTimer clock;
    clock.start();
    CommandRun run;
    try {
        // The handlers below are tried in order, so the one for SaveFolderError has to stay ahead
        // of the more general ones to keep its own text with the folder.
        command();
    } catch (const SaveFolderError& error) {
        run.error = QStringLiteral("保存先フォルダに書き込めません : ") + error.folder();
    } catch (const Error& error) {
        run.error = error.message();
    } catch (const std::exception& error) {
        run.error = QString::fromLocal8Bit(error.what());
    }
    run.elapsed = std::chrono::milliseconds(clock.elapsed());
    // A failed command may have stopped halfway, so its progress and its last status lines are
    // taken away.
    if (run.error) {
        ProgressBar1->setValue(ProgressBar1->minimum());
        Edit2->clear();
        Edit3->clear();
    }
    enterIdleState();
    return run;
}

void TForm1::showError(const QString& message, const QString& detail)
{
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), message,
                    QMessageBox::Ok, this);
    if (!detail.isEmpty())
        box.setDetailedText(detail);
    box.exec();
}

void TForm1::showOutcome(const QString& line1, const QString& line2)
{
    // Whole, from their start: the copy's path can be read, scrolled and copied from the line.
    Edit2->setText(line1);
    Edit2->setCursorPosition(0);
    Edit3->setText(line2);
    Edit3->setCursorPosition(0);
}

// Has to come after runCommand: with m_busy still set, closeEvent would put the close off again.
// The flag is cleared first, so one request leads to one close.
void TForm1::closeIfAsked()
{
    if (m_closeWhenIdle) {
        m_closeWhenIdle = false;
        close();
    }
}

// Three endings are told apart: an exception gets an error box; a failure noted by listFailed, or
// a cancel, gets the status lines; a finished list needs no message. A noted failure comes before
// a cancel when both are present.
void TForm1::Button1Click()
{
    // listFailed fills this while MakeList runs, so a value from an earlier run must not remain
    // and be taken for this one.
    m_startFailure.reset();
    const CommandRun run = runCommand([this] { m_mirror.MakeList(Edit1->text(), depth()); });
    if (run.error) {
        showError(*run.error, QString());
    } else if (m_startFailure || m_mirror.FIsCancel) {
        // The list is empty again; the status lines keep why, after the box has gone.
        Report report;
        report.elapsed = run.elapsed;
        QString line2;
        if (m_startFailure) {
            report.result = RunResult::Failed;
            report.failures.append(
                {m_mirror.settings.FBaseSourceUrl, ItemKind::Page, *m_startFailure, std::nullopt});
            // The report holds the single failure added above, so the formatted line of a failed
            // item is that failure; the other lines are left out because Edit3 has room for one.
            for (const ReportLine& line : FormatReport(report)) {
                if (line.kind == ReportLineKind::FailedItem)
                    line2 = line.text;
            }
        } else {
            report.result = RunResult::Cancelled;
        }
        showOutcome(ReportOutcome(report), line2);
    }
    m_startFailure.reset();
    closeIfAsked();
}

void TForm1::Button2Click()
{
    // The button is disabled while the list is empty, but the slot is public and can be called
    // without it.
    if (m_mirror.FListLinkPages.isEmpty())
        return;
    // The ticks are read once, before the run. The list box stays enabled during a download, so
    // ticks changed meanwhile count for the next one.
    const QStringList ticked = tickedExtensions();
    const CommandRun run = runCommand([this, &ticked] { m_mirror.Download(ticked); });
    // The report is built for a failed run as well, because the error box shows it as details.
    // After a close request the result dialog is skipped, as the window is about to go.
    const Report report = downloadReport(run);
    if (run.error) {
        // The error is the box's text; what the run had done by then, its details.
        QStringList lines;
        for (const ReportLine& line : FormatReport(report))
            lines.append(line.text);
        showError(*run.error, lines.join(QLatin1Char('\n')));
    } else if (!m_closeWhenIdle) {
        showDownloadReport(report);
    }
    closeIfAsked();
}

// An error outranks a cancel; with neither, the result keeps the value a new Report starts with.
Report TForm1::downloadReport(const CommandRun& run) const
{
    Report report;
    if (run.error)
        report.result = RunResult::Failed;
    else if (m_mirror.FIsCancel)
        report.result = RunResult::Cancelled;
    report.elapsed = run.elapsed;
    report.pagesListed = m_mirror.FListLinkPages.count();
    // The cast selects the ManifestCounts part of the record; the list of failures is copied
    // separately.
    report.download = static_cast<const ManifestCounts&>(m_mirror.record());
    report.failures = m_mirror.record().failures;
    // The copy, whole or partial, once the download has made its folder.
    if (QFileInfo(m_mirror.settings.FBaseSaveDir).isDir())
        report.copyFolder = m_mirror.settings.FBaseSaveDir;
    return report;
}

void TForm1::showDownloadReport(const Report& report)
{
    showOutcome(ReportOutcome(report), ReportCopy(report));
    // The copy is offered only where this run saved something: its folder, and the start page
    // that a run to its end has written.
    window::CopyPlaces places;
    const ManifestCounts& d = m_mirror.record();
    // Files that were already up to date count too. A run with pagesSaved 0 and filesNotModified 3
    // offers the folder, but not the start page, which also needs a saved page, a run to its end
    // and the file on disk.
    const bool saved = d.pagesSaved + d.filesFetched + d.filesNotModified + d.filesFromMemory > 0;
    if (saved && !report.copyFolder.isEmpty())
        places.folder = report.copyFolder;
    const QString startPage = m_mirror.jumpDownloadPagePath();
    if (report.result == RunResult::Done && d.pagesSaved > 0 && QFileInfo::exists(startPage))
        places.startPage = startPage;
    // Made at the first report and used again for later ones; as a child of this window it is
    // deleted with it.
    if (!m_result)
        m_result = new window::ResultDialog(this);
    m_result->showReport(report, places);
}

void TForm1::enterBusyState()
{
    // Set first and cleared last in enterIdleState, so a close request at any point between them
    // is put off.
    m_busy = true;
    // What the window said about the last command belongs to it alone.
    if (m_result)
        m_result->hide();
    Edit2->clear();
    Edit3->clear();
    Button1->setEnabled(false);
    Button2->setEnabled(false);
    Button3->setEnabled(true);
    RadioGroup1->setEnabled(false);
    for (const auto& [widget, own] : m_cursors) {
        // The pointers are QPointers and become null when a widget is deleted, so widgets that
        // have gone since FormCreate are passed over.
        if (widget && widget != Button3)
            widget->setCursor(Qt::WaitCursor);
    }
    // Set, not inherited: the pointer over the cancel button stays the normal arrow.
    Button3->setCursor(Qt::ArrowCursor);
}

void TForm1::enterIdleState()
{
    Button1->setEnabled(true);
    // Depends on the list and not on how the command ended: after a failed or cancelled run the
    // download is offered if pages are listed.
    Button2->setEnabled(!m_mirror.FListLinkPages.isEmpty());
    Button3->setEnabled(false);
    RadioGroup1->setEnabled(true);
    for (const auto& [widget, own] : m_cursors) {
        if (!widget)
            continue;
        // A widget without a cursor of its own must have it unset, not set to an arrow, so that it
        // inherits from its parent again.
        if (own)
            widget->setCursor(*own);
        else
            widget->unsetCursor();
    }
    Button3->unsetCursor();
    m_busy = false;
}

void TForm1::setProgressRange(int minimum, int maximum)
{
    // An empty range would turn the bar into a busy indicator; it stays an empty bar instead.
    ProgressBar1->setRange(minimum, std::max(maximum, minimum + 1));
}

// QProgressBar ignores a value outside its range, which would leave the bar where it was. Clamped,
// 150 in a range of 0 to 100 shows a full bar.
void TForm1::setProgressPosition(int position)
{
    ProgressBar1->setValue(std::clamp(position, ProgressBar1->minimum(), ProgressBar1->maximum()));
}

// The allowance is taken off the current width, so a wider window shows more of the URL: at the
// design size a page line leaves 608 - 180 = 428 pixels for it.
void TForm1::showStatus(QLineEdit* edit, const QString& prefix, const QString& url,
                        int allowance)
{
    edit->setText(prefix + FitTextToWidth(url, edit, edit->width() - allowance));
    edit->setCursorPosition(0); // shown from its start
}

void TForm1::listPageStarted(const QString& url)
{
    showStatus(Edit2, QStringLiteral("処理ページ : "), url, 180);
}

void TForm1::pageStarted(const QString& url)
{
    showStatus(Edit2, QStringLiteral("処理ページ : "), url, 180);
}

void TForm1::fileStarted(const QString& url)
{
    showStatus(Edit3, QStringLiteral("処理中 : "), url, 160);
}

void TForm1::sheetStarted(const QString& url)
{
    showStatus(Edit2, QStringLiteral("CSS 処理中 : "), url, 185);
}

void TForm1::clearStatus(StatusLine line)
{
    (line == StatusLine::Page ? Edit2 : Edit3)->clear();
}

void TForm1::setPageCount(const QString& text)
{
    Label1->setText(text);
    // The label grows with its text, from its place.
    const QSize hint = Label1->sizeHint();
    // The design size of 42 x 13 is the minimum, so an empty text brings the label back to it.
    Label1->resize(std::max(42, hint.width()), std::max(13, hint.height()));
    // Painted at once, since a normal update would wait until the running command lets events
    // through.
    Label1->repaint();
}

void TForm1::listStarted()
{
    setPageCount(QStringLiteral("0"));
}

void TForm1::pagesCounted(int count)
{
    setPageCount(QStringLiteral("ページ数 : ") + QString::number(count));
}

void TForm1::listDropped()
{
    setPageCount(QString());
}

void TForm1::showPageList(const QStringList& lines)
{
    // With updates off, the empty memo between clear() and the new text is not drawn.
    Memo1->setUpdatesEnabled(false);
    Memo1->clear();
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    Memo1->setUpdatesEnabled(true);
}

void TForm1::listFailed(PageStatus status, const QString& cause)
{
    // An empty cause still gives the optional a value, so Button1Click reports a failure in that
    // case too.
    m_startFailure = cause;
    const QString text = QStringLiteral("接続または情報取得に失敗しました ( ")
        + QString::number(static_cast<int>(status)) + QStringLiteral(" )");
    QMessageBox box(QMessageBox::Information, QStringLiteral("結果"), text, QMessageBox::Ok, this);
    // The box's text and caption stay as they are; the cause is its "show details" part.
    if (!cause.isEmpty())
        box.setDetailedText(cause);
    // exec() returns when the box is closed, so the command in progress waits here, with the
    // window still busy.
    box.exec();
}

// Handlers of waiting events run inside the current command, which is how a cancel click or a
// close gets through. The buttons disabled by enterBusyState keep a second command from starting
// within the first.
void TForm1::processMessages()
{
    QCoreApplication::processEvents();
}

} // namespace sm

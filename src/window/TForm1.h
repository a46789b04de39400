#pragma once
// The main window: start URL, depth, extensions, the two commands, their progress and what
// they did.
#include "site/Report.h"
#include "site/SiteMirror.h"
#include "site/View.h"

#include <QCursor>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace sm {

namespace window {
class ResultDialog;
}

class TForm1 : public QWidget, public SiteView {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls, as the window lays them out.
    QWidget* Panel1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label1 = nullptr;
    QGroupBox* RadioGroup1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QListWidget* CheckListBox1 = nullptr;
    QRadioButton* RadioButtons[4] = {};

    // The site settings, the page list and the cancel flag, with the two command bodies.
    SiteMirror& mirror() { return m_mirror; }
    const SiteMirror& mirror() const { return m_mirror; }

    // True while one of the two commands runs.
    bool isBusy() const { return m_busy; }
    // The selected depth item (0..3), or -1 when none is selected.
    int depth() const;
    // The texts of the ticked extension items, in item order.
    QStringList tickedExtensions() const;
    // The report of the last download, shown once a download has ended; null before.
    window::ResultDialog* resultDialog() const { return m_result; }

    static const QString kDefaultStartUrl;
    static const QStringList kExtensionItems;

    // SiteView
    void setProgressRange(int minimum, int maximum) override;
    void setProgressPosition(int position) override;
    void listPageStarted(const QString& url) override;
    void pageStarted(const QString& url) override;
    void fileStarted(const QString& url) override;
    void sheetStarted(const QString& url) override;
    void clearStatus(StatusLine line) override;
    void listStarted() override;
    void pagesCounted(int count) override;
    void listDropped() override;
    void showPageList(const QStringList& lines) override;
    void listFailed(PageStatus status, const QString& cause) override;
    void processMessages() override;

public slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void CheckListBox1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // A status line (Edit2 or Edit3): prefix, then the URL decoded and shortened at its front to
    // the line's width less allowance pixels.
    void showStatus(QLineEdit* edit, const QString& prefix, const QString& url, int allowance);
    // The page count label (Label1), repainted at once.
    void setPageCount(const QString& text);
    void createControls();
    void FormCreate();
    void FormDestroy();
    void layoutControls();

    // The start-URL edit's own handling of a paste, followed by the decodings. Returns true when
    // the event was handled here (the edit has already seen it).
    bool Edit1WindowProc(QEvent* event);
    void decodePaste(int clipboardMode);
    void Edit1TextChanged();
    QMenu* createEdit1ContextMenu();

    void enterBusyState();
    void enterIdleState();
    // How a command's body went: the error that ended it, when one did, and how long it ran.
    struct CommandRun {
        std::optional<QString> error;
        std::chrono::milliseconds elapsed{0};
    };
    // Runs a command body between the busy and the idle state.
    template <typename Command> CommandRun runCommand(Command command);
    // The window's error box for an error that ended a command, with detail as its "show
    // details" part (empty: none).
    void showError(const QString& message, const QString& detail);
    // A command's outcome on the two status lines, where the idle state left them empty.
    void showOutcome(const QString& line1, const QString& line2);
    // The download's report from its record, and where its copy can be opened.
    Report downloadReport(const CommandRun& run) const;
    void showDownloadReport(const Report& report);
    // A close asked for while a command ran happens now.
    void closeIfAsked();

    SiteMirror m_mirror;
    QButtonGroup* m_depthGroup = nullptr;
    bool m_busy = false;
    bool m_closeWhenIdle = false;
    // The cause that the failure box of the make-list command in progress carried.
    std::optional<QString> m_startFailure;
    window::ResultDialog* m_result = nullptr;
    bool m_edit1Hooked = false;
    bool m_edit1Edited = false;   // the text change in progress comes from the user
    bool m_edit1Decoding = false; // the text change in progress is the decoding itself
    // Every widget of the window with the cursor it had of its own (none: it inherits).
    std::vector<std::pair<QPointer<QWidget>, std::optional<QCursor>>> m_cursors;
};

} // namespace sm

#pragma once
// The main window: start URL, depth, extensions, the two commands and their progress.
#include "site/SiteMirror.h"
#include "site/View.h"

#include <QCursor>
#include <QPointer>
#include <QWidget>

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

    static const QString kDefaultStartUrl;
    static const QStringList kExtensionItems;

    // SiteView
    void setProgressRange(int minimum, int maximum) override;
    void setProgressPosition(int position) override;
    void showStatus(StatusLine line, const QString& prefix, const QString& text,
                    int allowance) override;
    void clearStatus(StatusLine line) override;
    void setPageCount(const QString& text) override;
    void showPageList(const QStringList& lines) override;
    void showFailure(const QString& text, const QString& caption, const QString& detail) override;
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
    // Runs a command body between the busy and the idle state; an error that ends it is shown.
    template <typename Command> void runCommand(Command command);

    SiteMirror m_mirror;
    QButtonGroup* m_depthGroup = nullptr;
    bool m_busy = false;
    bool m_closeWhenIdle = false;
    bool m_edit1Hooked = false;
    bool m_edit1Edited = false;   // the text change in progress comes from the user
    bool m_edit1Decoding = false; // the text change in progress is the decoding itself
    // Every widget of the window with the cursor it had of its own (none: it inherits).
    std::vector<std::pair<QPointer<QWidget>, std::optional<QCursor>>> m_cursors;
};

} // namespace sm

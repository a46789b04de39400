#pragma once
// The window's report at the end of a download: the outcome in the closing report's words, the
// items that failed with their causes, and the ways to open the copy, its start page in the
// desktop's browser and its folder in the file manager (Qt's desktop services).
#include "site/Report.h"

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace sm::window {

// Where the copy of a download can be opened; each is set only when the run saved something
// there.
struct CopyPlaces {
    std::optional<QString> startPage; // jump_downloadpage.html, written by a run that ended done
    std::optional<QString> folder;    // the copy's folder, whole or partial
};

// Not modal: the window stays usable while the report is up, and the next command hides it.
class ResultDialog : public QDialog {
    Q_OBJECT
public:
    explicit ResultDialog(QWidget* parent);

    // Replaces what the dialog shows with this report and these places, and brings it up.
    void showReport(const Report& report, const CopyPlaces& places);

    QLabel* Summary = nullptr;             // the report's summary lines
    QPlainTextEdit* FailedItems = nullptr; // one line per failed item; hidden when none failed
    QPushButton* OpenPage = nullptr;       // the saved start page, in the browser
    QPushButton* OpenFolder = nullptr;     // the copy's folder, in the file manager
    QPushButton* CloseButton = nullptr;

private:
    // Hands the file's URL to the desktop; a refusal (no program for it) is told in a box.
    void openLocal(const std::optional<QString>& path);

    CopyPlaces m_places;
};

} // namespace sm::window

/*
 * Shows the outcome of a run and opens the saved copy on request. The constructor builds the
 * widgets and connections once; showReport then refills them for each report and brings the dialog
 * up. The two share m_places: showReport stores it, and the button handlers read it when clicked
 * and pass the path to openLocal.
 */
#include "window/ResultDialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace sm::window {

ResultDialog::ResultDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ResultDialog"));
    // The caption of the window's other result box.
    setWindowTitle(QStringLiteral("結果"));
    setModal(false);

    Summary = new QLabel(this);
    Summary->setObjectName(QStringLiteral("Summary"));
    // The copy's path can be selected and copied from here.
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // By default a QLabel guesses the format, and text that looks like markup would be rendered
    // instead of shown as written.
    Summary->setTextFormat(Qt::PlainText);

    FailedItems = new QPlainTextEdit(this);
    FailedItems->setObjectName(QStringLiteral("FailedItems"));
    FailedItems->setReadOnly(true);
    FailedItems->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto* buttons = new QDialogButtonBox(this);
    OpenPage = buttons->addButton(QStringLiteral("ブラウザで開く"), QDialogButtonBox::ActionRole);
    OpenPage->setObjectName(QStringLiteral("OpenPage"));
    OpenFolder =
        buttons->addButton(QStringLiteral("フォルダを開く"), QDialogButtonBox::ActionRole);
    OpenFolder->setObjectName(QStringLiteral("OpenFolder"));
    CloseButton = buttons->addButton(QStringLiteral("閉じる"), QDialogButtonBox::RejectRole);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    // Push buttons in a QDialog are auto-default, so Enter could press one that the user did not
    // choose.
    for (QPushButton* button : {OpenPage, OpenFolder, CloseButton})
        button->setAutoDefault(false);
    // The lambdas read m_places at the click, so they follow the latest report without being
    // connected again.
    connect(OpenPage, &QPushButton::clicked, this, [this] { openLocal(m_places.startPage); });
    connect(OpenFolder, &QPushButton::clicked, this, [this] { openLocal(m_places.folder); });
    // reject() hides the dialog and does not delete it, so it can be shown again.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Summary);
    layout->addWidget(FailedItems);
    layout->addWidget(buttons);
}

void ResultDialog::showReport(const Report& report, const CopyPlaces& places)
{
    m_places = places;
    QStringList summary;
    QStringList failed;
    for (const ReportLine& line : FormatReport(report))
        (line.kind == ReportLineKind::FailedItem ? failed : summary).append(line.text);
    Summary->setText(summary.join(QLatin1Char('\n')));
    FailedItems->setPlainText(failed.join(QLatin1Char('\n')));
    FailedItems->setVisible(!failed.isEmpty());
    OpenPage->setVisible(places.startPage.has_value());
    OpenFolder->setVisible(places.folder.has_value());
    // The list of failed items is as high as its lines, up to a dozen; more scroll.
    if (!failed.isEmpty()) {
        // Three failed items give a height of 3 lines, forty give 12.
        const int lines = std::min<int>(int(failed.size()), 12);
        // Lines do not wrap, so a long one brings up the horizontal scroll bar; its height is
        // included so that it does not cover the last line.
        FailedItems->setFixedHeight(FailedItems->fontMetrics().lineSpacing() * lines
                                    + 2 * FailedItems->frameWidth()
                                    + int(2 * FailedItems->document()->documentMargin())
                                    + FailedItems->horizontalScrollBar()->sizeHint().height());
    }
    // This runs once visibility and list height are settled. The minimum width of 560 comes after
    // it, since adjustSize() would shrink the dialog again.
    adjustSize();
    resize(std::max(width(), 560), height());
    show();
    // show() alone does not bring forward a dialog that is already visible behind another window.
    raise();
    activateWindow();
}

void ResultDialog::openLocal(const std::optional<QString>& path)
{
    if (!path)
        return;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(*path)))
        return;
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("開けませんでした : ") + *path, QMessageBox::Ok, this);
    // exec() waits until the box is closed, so the box can live on the stack.
    box.exec();
}

} // namespace sm::window

#pragma once
// Probes for tests of the main window: its state seen while a command runs, and the message
// boxes it opens, closed once noted.
#include "window/TForm1.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

namespace sm::test {

// The window, with a hook into its message processing: the state seen while a command runs.
class ProbeForm : public sm::TForm1 {
public:
    std::function<void(int)> onProcessMessages; // argument: calls so far, this one included
    int calls = 0;

    void processMessages() override
    {
        TForm1::processMessages();
        ++calls;
        if (onProcessMessages)
            onProcessMessages(calls);
    }
};

// Closes every message box that opens while it lives, after noting what it showed.
class BoxCloser {
public:
    struct Seen {
        QString title;
        QString text;
        QString detailedText; // the box's "show details" part
        QMessageBox::Icon icon;
        bool ownedByWindow;
        bool button1Enabled; // the window's state while the box is up
    };

    explicit BoxCloser(sm::TForm1& form) : m_form(form)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(10);
    }

    const std::vector<Seen>& seen() const { return m_seen; }

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        m_seen.push_back({box->windowTitle(), box->text(), box->detailedText(), box->icon(),
                          box->parentWidget() == &m_form, m_form.Button1->isEnabled()});
        box->button(QMessageBox::Ok)->click();
    }

    sm::TForm1& m_form;
    QTimer m_timer;
    std::vector<Seen> m_seen;
};

} // namespace sm::test

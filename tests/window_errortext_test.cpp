// The window words the errors that end a command in its own (Japanese) texts, while the
// terminal has the same errors in English.
#include "support/SiteServer.h"
#include "window/TForm1.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <ostream>

#include "support/TestText.h"

using sm::TForm1;
using sm::test::HtmlPage;
using sm::test::SiteServer;

// Uses a plain TForm1 and its own small box closer. The list is made first, because Button2 is
// disabled without one.
TEST(WindowErrorText, ASaveFolderThatCannotBeMadeIsToldInTheWindowsWords)
{
    QApplication::setQuitOnLastWindowClosed(false);
    SiteServer server;
    server.addPage("/site/index.html", HtmlPage("<p>home</p>"));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    // A regular file stands where the save folder's parent should be, so no folder can be created
    // below it.
    QFile blocker(out.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    TForm1 form;
    form.mirror().options.fetchSettings.connectTimeoutMs = 3000;
    form.mirror().options.fetchSettings.inactivityTimeoutMs = 3000;
    form.mirror().options.saveParent = out.filePath("blocker") + "/";
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Edit1->setText(server.url("/site/index.html"));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_TRUE(form.Button2->isEnabled());

    QStringList boxes;
    QTimer closer;
    // The box runs its own event loop inside the Button2 click. This timer fires in that loop and
    // presses OK, without which the click would not return.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No box yet, or one not shown yet: the next tick, 10 ms later, looks again.
        if (!box || !box->isVisible())
            return;
        boxes.append(box->text());
        box->button(QMessageBox::Ok)->click();
    });
    closer.start(10);
    QTest::mouseClick(form.Button2, Qt::LeftButton);

    // Comparing the whole list checks the wording, the path and that exactly one box came up.
    EXPECT_EQ(boxes, QStringList{QStringLiteral("保存先フォルダに書き込めません : ")
                                 + server.copyRoot(out.filePath("blocker"))});
}

// The window program: the main window, shown, and the event loop until it is closed.
#include "runtime/Allocator.h"
#include "window/TForm1.h"

#include <QApplication>

int main(int argc, char** argv)
{
    sm::TuneAllocator();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sitemirror"));
    sm::TForm1 form;
    form.show();
    return app.exec();
}

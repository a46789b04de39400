#include "site/View.h"

#include <QCoreApplication>

namespace sm {

void NullView::processMessages()
{
    QCoreApplication::processEvents();
}

} // namespace sm

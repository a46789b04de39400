/*
 * Processes a view's pending messages at a limited rate: letIn does nothing until 8 ms after the
 * last run ended, because now restarts the timer afterwards.
 */
#include "site/View.h"

#include <QCoreApplication>

namespace sm {

namespace {

constexpr qint64 kMessageIntervalMs = 8;

} // namespace

void MessagePump::letIn()
{
    if (m_since.isValid() && m_since.elapsed() < kMessageIntervalMs)
        return;
    now();
}

void MessagePump::now()
{
    m_view.processMessages();
    m_since.start();
}

void NullView::processMessages()
{
    QCoreApplication::processEvents();
}

} // namespace sm

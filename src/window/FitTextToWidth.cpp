#include "window/FitTextToWidth.h"

#include "urls/UrlOps.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>

namespace sm {

namespace {

// The edit's font size on the default face, as a fresh drawing surface would measure.
QFont MeasuringFont(const QLineEdit* edit)
{
    QFont font = QGuiApplication::font();
    const QFont& own = edit->font();
    if (own.pixelSize() > 0)
        font.setPixelSize(own.pixelSize());
    else
        font.setPointSizeF(own.pointSizeF());
    return font;
}

} // namespace

QString FitTextToWidth(const QString& text, const QLineEdit* edit, int allowance)
{
    if (text.isEmpty())
        return text;
    QString s = DecodeUrl(text);
    const QFontMetrics metrics(MeasuringFont(edit), edit);
    if (metrics.horizontalAdvance(s) <= allowance)
        return s;

    const QString dots = QStringLiteral("...");
    // Find the longest tail that fits by halving: the width grows with the tail's length.
    // A character is never split: a surrogate pair goes as one.
    auto tailAt = [&](qsizetype from) {
        if (from > 0 && from < s.size() && s.at(from).isLowSurrogate()
            && s.at(from - 1).isHighSurrogate())
            ++from;
        return from;
    };
    auto fits = [&](qsizetype from) {
        return metrics.horizontalAdvance(dots + s.mid(from)) < allowance;
    };
    qsizetype lo = 0;          // the tail from lo does not fit (the whole text did not)
    qsizetype hi = s.size();   // the empty tail; it may not fit either
    if (!fits(hi))
        return dots;
    while (hi - lo > 1) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (fits(mid))
            hi = mid;
        else
            lo = mid;
    }
    return dots + s.mid(tailAt(hi));
}

} // namespace sm

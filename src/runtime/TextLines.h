#pragma once
// Lines of text: CR LF, a lone CR and a lone LF each end a line; joined lines each end in CR LF.
#include <QString>
#include <QStringList>

namespace sm::text {

// Splits at CR LF, CR and LF. A line break at the very end adds no empty line; an empty text
// gives no lines. With stopAtNul, a NUL character ends the text.
QStringList SplitLines(const QString& text, bool stopAtNul = false);
// Every line, the last included, followed by CR LF.
QString JoinLines(const QStringList& lines);
// JoinLines(SplitLines(text, stopAtNul)) in one pass, without a string for every line.
QString NormalizeLines(const QString& text, bool stopAtNul = false);

} // namespace sm::text

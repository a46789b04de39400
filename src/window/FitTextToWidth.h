#pragma once
// The status-line shortener: a URL decoded and cut at its front to fit an edit.
#include <QString>

class QLineEdit;

namespace sm {

// DecodeUrl(text), whole when its width is at most allowance pixels; otherwise "..." followed
// by its tail, the longest for which the whole is narrower than allowance. Widths are measured
// in the application's default face at the size of the edit's font. When even "..." alone is
// not narrower than allowance, the result is "...". An empty text is returned as it is.
QString FitTextToWidth(const QString& text, const QLineEdit* edit, int allowance);

} // namespace sm

#pragma once
// Fonts of the window by face name, with installed stand-ins when a face is missing.
#include <QFont>
#include <QString>
#include <QStringList>

namespace sm::window {

// A font of pixelSize pixels in face when it is installed, else in the first installed face of
// fallbacks; the remaining installed fallbacks stay in the family list, so that characters the
// chosen face lacks (Japanese text in a Latin face) come from them.
QFont FaceFont(const QString& face, const QStringList& fallbacks, int pixelSize);

// The window's faces with their stand-ins, at their pixel sizes (8 pt is 11 px at 96 dpi).
QFont TahomaFont();            // Tahoma 8 pt, the window's own font
QFont CourierFont(int pixels); // Courier New
QFont GothicFont(int pixels);  // "ＭＳ ゴシック"

} // namespace sm::window

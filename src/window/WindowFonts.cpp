#include "window/WindowFonts.h"

#include <QFontDatabase>

namespace sm::window {

QFont FaceFont(const QString& face, const QStringList& fallbacks, int pixelSize)
{
    QStringList families;
    for (const QString& family : QStringList{face} + fallbacks) {
        if (!families.contains(family) && QFontDatabase::hasFamily(family))
            families.append(family);
    }
    QFont font;
    if (!families.isEmpty())
        font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

// The Japanese-capable faces come first where the text is mostly Japanese (captions), and
// right after the Latin stand-in where it is mostly Latin (URLs with the odd Japanese word).
QFont TahomaFont()
{
    return FaceFont(QStringLiteral("Tahoma"),
                    {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("DejaVu Sans"),
                     QStringLiteral("Liberation Sans")},
                    11);
}

QFont CourierFont(int pixels)
{
    return FaceFont(QStringLiteral("Courier New"),
                    {QStringLiteral("Liberation Mono"), QStringLiteral("Noto Sans Mono CJK JP"),
                     QStringLiteral("DejaVu Sans Mono")},
                    pixels);
}

QFont GothicFont(int pixels)
{
    return FaceFont(QStringLiteral("ＭＳ ゴシック"),
                    {QStringLiteral("MS Gothic"), QStringLiteral("Noto Sans Mono CJK JP"),
                     QStringLiteral("Noto Sans CJK JP"), QStringLiteral("DejaVu Sans Mono")},
                    pixels);
}

} // namespace sm::window

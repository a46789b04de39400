#pragma once
// Small helpers for tests about text: readable QString values in GoogleTest failure messages,
// UTF-8 literals as QString, and the message of the sm::Error an operation throws.
#include "runtime/Error.h"

#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace sm::test {

inline QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// The message of the sm::Error that fn throws, or "(no error)".
template <typename Fn>
QString ErrorOf(Fn fn)
{
    try {
        fn();
    } catch (const sm::Error& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

} // namespace sm::test

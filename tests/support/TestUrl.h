#pragma once
// The URL of a text a test knows to hold one, for the calls that take a URL value; a text that
// holds none fails the test where it is read.
#include "urls/Url.h"

#include <QString>

#include <optional>
#include <ostream>
#include <stdexcept>

namespace sm {

inline void PrintTo(const Url& url, std::ostream* os)
{
    *os << '<' << url.text().toStdString() << '>';
}

} // namespace sm

namespace sm::test {

inline Url UrlOf(const QString& text)
{
    std::optional<Url> url = Url::parse(text);
    if (!url)
        throw std::invalid_argument("no URL: " + text.toStdString());
    return *url;
}

} // namespace sm::test

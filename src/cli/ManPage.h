#pragma once
// The manual page of sitemirror-cli, written from the option table that --help is written from.
#include <QString>

namespace sm::cli {

// The page in roff (man macros), for sitemirror-cli.1.
QString ManPage();

} // namespace sm::cli

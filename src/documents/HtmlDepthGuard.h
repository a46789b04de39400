// The prescan that tells how deep a page nests before it is parsed, so that pages nested too
// deep are refused instead of parsed.
#pragma once

#include <cstddef>
#include <string>

namespace sm::html {

// How deep the tree of the page in text gets; stops counting once past limit.
size_t EstimateNestingDepth(const std::string& text, size_t limit);

} // namespace sm::html

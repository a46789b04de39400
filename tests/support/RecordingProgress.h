#pragma once
// A progress bar that records every call, in order, as "range MIN MAX" and "pos N".
#include "runtime/Progress.h"

#include <string>
#include <vector>

namespace sm::test {

class RecordingProgress : public sm::ProgressReporter {
public:
    void setProgressRange(int minimum, int maximum) override
    {
        calls.push_back("range " + std::to_string(minimum) + " " + std::to_string(maximum));
    }
    void setProgressPosition(int position) override
    {
        calls.push_back("pos " + std::to_string(position));
    }
    std::vector<std::string> calls;
};

} // namespace sm::test

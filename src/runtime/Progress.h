#pragma once
// A progress bar as the long-running operations see it.

namespace sm {

class ProgressReporter {
public:
    virtual ~ProgressReporter() = default;
    virtual void setProgressRange(int minimum, int maximum) = 0;
    virtual void setProgressPosition(int position) = 0;
};

} // namespace sm

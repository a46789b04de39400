#pragma once
// This process's resident memory as Linux reports it in /proc/self, for the tests and the
// benchmarks alike (header only, no Qt: the benchmarks are plain programs).
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace sm::test {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it is not there.
inline long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::size_t n = std::strlen(field);
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    }
    return -1;
}

// The same field in bytes; -1 when it is not there.
inline long long StatusBytes(const char* field)
{
    const long kiB = StatusKiB(field);
    return kiB < 0 ? -1 : kiB * 1024LL;
}

// Lets this process's peak (VmHWM) start again from its present resident size (clear_refs 5);
// false when the kernel did not take it.
inline bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// How far the peak resident memory of the process rises above where it stood at the start.
// Where the kernel lets the peak be set back, the start is the present use; elsewhere it is the
// peak so far, which hides only a rise that stays below it.
class MemoryRise {
public:
    MemoryRise() : m_start(StatusBytes(ResetPeak() ? "VmRSS" : "VmHWM")) { }
    long long bytes() const { return StatusBytes("VmHWM") - m_start; }

private:
    long long m_start = 0;
};

} // namespace sm::test

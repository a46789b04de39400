#pragma once
// The machine's process table as /proc shows it, for the code and the checks that follow a
// program's helper processes (the headless browser and the processes it starts).
#include <QString>

#include <vector>

namespace sm {

struct ProcessEntry {
    int id = 0;
    int parent = 0;
    int group = 0;     // process group
    char state = '?';  // 'R', 'S', ..., 'Z' for one that ended and waits to be reaped
    QString name;      // the command name, as the kernel keeps it (15 characters at most)
};

// Every process that /proc lists now; one that ends while it is read is left out.
std::vector<ProcessEntry> ListProcesses();

} // namespace sm

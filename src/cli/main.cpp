// The terminal program: the two commands, driven by the command line.
#include "cli/CommandLine.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return sm::cli::RunCommandLine();
}

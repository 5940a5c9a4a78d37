/*
 * Picks the mode from the arguments and hands control to its run function, which ends the process
 * itself.
 */
#include <string>
#include <vector>

#include "CorvaneOsa/Entry.h"
#include "OsaFilter/Broker.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    switch (corvane::Entry::mode(arguments)) {
        // No case needs a break, because none of these calls returns.
        case corvane::Entry::Mode::automation:
            corvane::Entry::runProbe();
        case corvane::Entry::Mode::scriptProcess:
            corvane::Entry::runScriptProcess();
        case corvane::Entry::Mode::broker:
            corvane::Entry::runBroker(corvane::Broker::ownProgram);
    }
    return 0;
}

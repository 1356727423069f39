#pragma once
// Runs a program directly with an argument list (never through a shell) and waits for its end.

#include <string>
#include <vector>

namespace Client {

struct ProcessOptions {
    std::string workingDirectory; // empty: the caller's
    bool privateFiles = false;    // files it makes are the user's only (umask 077)
    double timeoutSeconds = 60;   // then it is killed and the run fails
};

// The program is looked up on PATH unless it names a path. Its exit status, or -1 when it could
// not be started, did not end in time or ended by a signal.
int runProgram(const std::vector<std::string>& arguments, const ProcessOptions& options = {});
// The program's full path from PATH; empty when none.
std::string findOnPath(const std::string& program);
// Starts the program (looked up as runProgram does) in a session of its own and waits for nothing
// but its start: true once it runs, false when it could not be found or started. Nothing is left to
// reap.
bool startProgram(const std::vector<std::string>& arguments);

} // namespace Client

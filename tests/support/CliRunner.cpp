/*
 * Runs the tool as a child process through posix_spawn, with standard input from /dev/null and
 * standard output and error sent into two files in the scratch directory. It then polls for the
 * child's exit until the deadline and reads both files back into a CliRun. Because output goes to
 * files rather than pipes, the parent does not need to read anything while it waits.
 */
#include "CliRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace tessaly::test {

namespace {

// An unopened stream yields no characters, so a missing file reads as an empty string.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for the child until the deadline; -1 unless it exited normally.
int waitFor(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running, so this loop polls every 5
    // ms.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The blocking wait after SIGKILL reaps the killed child, so no zombie process is left
            // behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal also gives -1, the same code as a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Expands the TESSALY_CLI_PATH macro, which must be defined when this file is compiled.
std::string cliPath() { return TESSALY_CLI_PATH; }

CliRun runCli(const std::vector<std::string>& args, const TempDir& scratch, std::chrono::seconds limit) {
    // Every run in one scratch directory reuses these two names and truncates them.
    const std::string outPath = scratch.file("cli-stdout"), errPath = scratch.file("cli-stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string program = cliPath();
    // posix_spawn takes char*, hence the const_cast. The program and the args strings must outlive
    // the spawn call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Unlike posix_spawnp, this call does no PATH lookup. The child inherits this process's
    // environment.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    CliRun run;
    // On failure, code keeps its default of -1 and out stays empty.
    if (spawned != 0) {
        run.err = "cannot start " + program;
        return run;
    }
    run.code = waitFor(pid, limit);
    run.out = contentsOf(outPath);
    run.err = contentsOf(errPath);
    return run;
}

}  // namespace tessaly::test

// Child processes with pipes on POSIX: posix_spawn, and one poll loop that
// feeds standard input while it drains standard output and standard error.
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quelt_process.h"
#include "spawn_program_posix.h"

// Runs a child to its end and hands back what it printed and how it ended. RunProgram makes three
// pipes, spawns the child on their far ends, moves data in a poll loop until both outputs end, and
// only then reaps the process. SpawnProgram only starts a program and leaves descriptors and
// waiting to its caller. Both build their argument and environment arrays through Pointers.
extern char** environ;

namespace quelt::test {
namespace {

// The message comes from errno, so a check must directly follow the call that set it.
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The pointers borrow the strings' own buffers, so the vector passed in must stay alive and
// unchanged until the spawn. The closing null is how exec finds the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::vector<std::string> BaseEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

EnvChanges IsolatedUserDirectories(const std::string& root) {
    return {"HOME=" + root + "/home", "XDG_DATA_HOME=" + root + "/data", "XDG_STATE_HOME=" + root + "/state",
            "QUELT_STORE"};
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    return directory + "/" + name;
}

// The environment is taken by value because Pointers needs strings it can point into as mutable.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                   std::vector<std::string> environment, const posix_spawn_file_actions_t* actions,
                   const posix_spawnattr_t* attributes) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp = Pointers(argv), envp = Pointers(environment);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), actions, attributes, argp.data(), envp.data()) != 0) return -1;
    return pid;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                     const std::vector<std::string>& environment) {
    int in[2], out[2], err[2];
    // With O_CLOEXEC the child keeps only the dup2 copies at 0, 1 and 2. If it inherited in[1], it
    // would hold its own input open and never see the end of it.
    Check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envCopy = environment;
    std::vector<char*> argp = Pointers(argv), envp = Pointers(envCopy);
    pid_t pid;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, or its reads would never report end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        // posix_spawn returns its error instead of setting errno, which Check reads.
        errno = spawned;
        Check(false, "posix_spawn");
    }

    // Feed and drain together so that neither side blocks on a full pipe.
    signal(SIGPIPE, SIG_IGN);
    RunResult result;
    std::size_t written = 0;
    int inFd = in[1];
    // Closing at once gives the child an immediate end of input; poll skips a descriptor of -1.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    // Only the outputs keep the loop going, so a child may exit without reading its input.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        fds[2].fd = inFd;
        if (poll(fds, 3, -1) < 0) {
            Check(errno == EINTR, "poll");
            continue;
        }
        // An error event counts too: once the reader is gone, write fails and the input is closed.
        if (inFd >= 0 && fds[2].revents != 0) {
            ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n <= 0 || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    if (inFd >= 0) close(inFd);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) Check(errno == EINTR, "waitpid");
    // A child killed by a signal reports 128 plus its number, as shells do: SIGKILL, 9, gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void WriteOwnerOnlyFile(const std::string& path, const std::string& content) {
    // O_EXCL makes an existing path an error, so the mode 0600 applies to a file created here.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    Check(fd >= 0, "open");
    bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    Check(close(fd) == 0 && written, "write");
}

}  // namespace quelt::test

// File descriptors on POSIX systems.
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace quelt::tool {

int SaveStandardOutput() {
    // Takes the lowest free descriptor from 3 up, so the copy cannot land on 0, 1 or 2 even if one
    // of them is closed. Close-on-exec keeps it out of programs started later. Failure gives -1,
    // which RestoreStandardOutput and CloseDescriptor both accept.
    return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
}

bool DivertStandardOutput(DiversionTarget target) {
    if (target == DiversionTarget::kStandardError) return dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return false;
    bool moved = dup2(null, STDOUT_FILENO) >= 0;
    close(null);
    return moved;
}

bool RestoreStandardOutput(int saved) {
    return saved >= 0 && dup2(saved, STDOUT_FILENO) >= 0;
}

void CloseDescriptor(int descriptor) {
    // Not retried after EINTR: the descriptor may already be released and reused.
    if (descriptor >= 0) close(descriptor);
}

bool WriteAll(int descriptor, const char* data, std::size_t count) {
    while (count > 0) {
        ssize_t n = write(descriptor, data, count);
        if (n < 0 && errno == EINTR) continue;
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped. Zero
        // counts as failure, or the loop could spin forever.
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

long ReadStandardInput(char* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, count);
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of input and -1 an error, with errno left for LastErrorText.
        return static_cast<long>(n);
    }
}

bool ReadStandardInputFrom(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    // If standard input was closed, open itself may return descriptor 0; then there is nothing to
    // copy, and closing file would close the new input.
    const bool moved = file == STDIN_FILENO || dup2(file, STDIN_FILENO) >= 0;
    if (file != STDIN_FILENO) CloseDescriptor(file);
    return moved;
}

bool StandardInputIsFile() {
    struct stat info;
    return fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode);
}

void CloseStandardInput() {
    close(STDIN_FILENO);
}

void IgnoreBrokenPipe() {
    // A write to a closed pipe now fails with EPIPE instead of killing the process, so WriteAll
    // can return false.
    std::signal(SIGPIPE, SIG_IGN);
}

std::string LastErrorText() {
    return std::strerror(errno);
}

}  // namespace quelt::tool

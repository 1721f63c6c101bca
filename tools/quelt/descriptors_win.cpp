// C runtime descriptors on Windows. The input and the result are taken as
// bytes (binary mode), so that the C runtime adds or drops no "\r".
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform.h"

namespace quelt::tool {

int SaveStandardOutput() {
    int saved = _dup(_fileno(stdout));
    // In text mode the C runtime would write each "\n" as "\r\n" and so change the result's bytes.
    if (saved >= 0) _setmode(saved, _O_BINARY);
    return saved;
}

bool DivertStandardOutput(DiversionTarget target) {
    const int out = _fileno(stdout);
    // _dup2 returns 0 on success, not the new descriptor as dup2 does on POSIX, hence the
    // comparison with 0.
    if (target == DiversionTarget::kStandardError) return _dup2(_fileno(stderr), out) == 0;
    int null = _open("NUL", _O_WRONLY | _O_NOINHERIT);
    if (null < 0) return false;
    bool moved = _dup2(null, out) == 0;
    _close(null);
    return moved;
}

bool RestoreStandardOutput(int saved) {
    return saved >= 0 && _dup2(saved, _fileno(stdout)) == 0;
}

void CloseDescriptor(int descriptor) {
    if (descriptor >= 0) _close(descriptor);
}

bool WriteAll(int descriptor, const char* data, std::size_t count) {
    while (count > 0) {
        // _write returns an int, so a single call is held to INT_MAX bytes. For 3000000000 bytes
        // the first chunk is 2147483647, and 852516353 are left if it is taken whole.
        unsigned chunk = count > INT_MAX ? INT_MAX : static_cast<unsigned>(count);
        int n = _write(descriptor, data, chunk);
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

long ReadStandardInput(char* buffer, std::size_t count) {
    // The static initialiser runs once, at the first read, so the mode is set before any byte is
    // taken and not again for later calls.
    static const bool binary = _setmode(_fileno(stdin), _O_BINARY) != -1;
    (void)binary;
    // A larger count is cut to what _read can report, so the caller may get fewer bytes than it
    // asked for before the end of input.
    unsigned chunk = count > INT_MAX ? INT_MAX : static_cast<unsigned>(count);
    return _read(_fileno(stdin), buffer, chunk);
}

bool ReadStandardInputFrom(const std::string& path) {
    const int file = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (file < 0) return false;
    const int in = _fileno(stdin);
    // When _open has returned standard input's own descriptor, it is neither copied nor closed,
    // since closing it would lose the file just opened.
    const bool moved = file == in || _dup2(file, in) == 0;
    if (file != in) _close(file);
    return moved;
}

bool StandardInputIsFile() {
    struct _stat64 info;
    // The type bits are masked out and compared whole, so a pipe or console gives false, as does a
    // failed _fstat64.
    return _fstat64(_fileno(stdin), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}

void CloseStandardInput() {
    _close(_fileno(stdin));
}

void IgnoreBrokenPipe() {
    // Windows raises no signal for a closed pipe; the write fails instead.
}

std::string LastErrorText() {
    char text[256] = {};
    // errno is read as the argument of this call, before strerror_s runs, so a failure of
    // strerror_s cannot replace the error being described.
    if (strerror_s(text, sizeof text, errno) != 0) return "unknown error";
    return text;
}

}  // namespace quelt::tool

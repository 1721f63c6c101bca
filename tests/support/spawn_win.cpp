// Child processes on Windows: CreateProcess with a command line quoted the way
// the C runtime of the child splits it again.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "child_process.h"
#include "spawn_win.h"

namespace testsupport {
namespace {

// The rules of CommandLineToArgvW: backslashes are literal unless they precede
// a quote, so those before a quote (or the closing quote) are doubled.
void AppendQuoted(std::string* line, const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line->append(arg);
        return;
    }
    line->push_back('"');
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        line->append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line->push_back(c);
    }
    line->append(backslashes * 2, '\\');
    line->push_back('"');
}

}  // namespace

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::string line;
    AppendQuoted(&line, program);
    for (const std::string& arg : args) {
        line.push_back(' ');
        AppendQuoted(&line, arg);
    }
    return line;
}

std::string SelfPath() {
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return std::string();
    return std::string(path, n);
}

bool StartRetryingOnce(const std::string& program, const std::function<bool()>& start) {
    if (start()) return true;
    if (GetLastError() != ERROR_INTERNAL_ERROR) return false;
    std::fprintf(stderr, "CreateProcess: error 1359 (ERROR_INTERNAL_ERROR) starting %s; retrying once\n",
                 program.c_str());
    std::fflush(stderr);
    return start();
}

Child StartChild(const std::string& program, const std::vector<std::string>& args) {
    std::string line = CommandLine(program, args);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    Child child;
    if (StartRetryingOnce(program, [&] {
            return CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process) != 0;
        })) {
        CloseHandle(process.hThread);
        child.id = reinterpret_cast<std::intptr_t>(process.hProcess);
    }
    return child;
}

int WaitChild(Child* child) {
    if (child->id < 0) return -1;
    HANDLE process = reinterpret_cast<HANDLE>(child->id);
    child->id = -1;
    DWORD code = 0;
    const bool done = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
    CloseHandle(process);
    // Exit codes from 0xC0000000 up are NTSTATUS values of a crash, not an exit.
    if (!done || code >= 0xC0000000u) return -1;
    return static_cast<int>(code);
}

int RunChild(const std::string& program, const std::vector<std::string>& args) {
    Child child = StartChild(program, args);
    return WaitChild(&child);
}

}  // namespace testsupport

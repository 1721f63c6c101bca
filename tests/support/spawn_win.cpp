#include <windows.h>

#include "child_process.h"

namespace testsupport {
namespace {

// Quotes one argument the way the C runtime splits a command line back up.
std::string Quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

}  // namespace

std::string SelfPath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

Child StartChild(const std::string& program, const std::vector<std::string>& args) {
    std::string commandLine = Quote(program);
    for (const std::string& arg : args) commandLine += " " + Quote(arg);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    Child child;
    if (CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        child.id = reinterpret_cast<std::intptr_t>(info.hProcess);
    }
    return child;
}

int WaitChild(Child* child) {
    if (child->id == -1) return -1;
    HANDLE process = reinterpret_cast<HANDLE>(child->id);
    DWORD code = 0;
    const bool ok = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
    CloseHandle(process);
    child->id = -1;
    return ok ? static_cast<int>(code) : -1;
}

int RunChild(const std::string& program, const std::vector<std::string>& args) {
    Child child = StartChild(program, args);
    return WaitChild(&child);
}

}  // namespace testsupport

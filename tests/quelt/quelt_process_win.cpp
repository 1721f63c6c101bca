// Child processes with pipes on Windows: CreateProcess with inheritable pipe
// ends, one thread feeding standard input and one draining standard error
// while this one drains standard output.
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/owner_only_acl_win.h"
#include "quelt_process.h"
#include "spawn_win.h"

namespace quelt::test {
namespace {

// Runs a child to its end and hands back its output, error text and exit code. RunProgram makes
// the pipes with MakePipe, starts the child, closes the child's ends and then moves all three
// streams at once, two of them on threads. The threads are joined before the result is used, since
// one of them writes into it. Failed Windows calls become exceptions through Check, which reads
// the thread's last error.
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": error " + std::to_string(GetLastError()));
}

// A pipe whose child end is inheritable and whose parent end is not.
void MakePipe(HANDLE* read, HANDLE* write, bool childReads) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // CreatePipe gives both ends the same inheritance, so the parent's end is made private
    // afterwards. A child that inherited the write end of its own input would never see that input
    // end.
    Check(CreatePipe(read, write, &inherit, 0) != 0, "CreatePipe");
    Check(SetHandleInformation(childReads ? *write : *read, HANDLE_FLAG_INHERIT, 0) != 0, "SetHandleInformation");
}

// Reads until the pipe breaks, which happens once the last write handle is closed.
void Drain(HANDLE pipe, std::string* into) {
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) into->append(buffer, n);
}

}  // namespace

std::vector<std::string> BaseEnvironment() {
    std::vector<std::string> env;
    char* block = GetEnvironmentStringsA();
    // The block is a run of null-ended strings closed by an empty one, so each step skips a string
    // and its null.
    for (const char* e = block; e != nullptr && *e != '\0'; e += std::strlen(e) + 1) env.emplace_back(e);
    if (block != nullptr) FreeEnvironmentStringsA(block);
    return env;
}

EnvChanges IsolatedUserDirectories(const std::string& root) {
    return {"LOCALAPPDATA=" + root + "\\appdata", "QUELT_STORE"};
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    return directory + "\\" + name;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                     const std::vector<std::string>& environment) {
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    MakePipe(&inRead, &inWrite, true);
    MakePipe(&outRead, &outWrite, false);
    MakePipe(&errRead, &errWrite, false);

    std::string line = testsupport::CommandLine(program, args);
    std::string block;
    // The same layout in reverse: A=1 and B=2 become A=1, null, B=2, null, null.
    for (const std::string& e : environment) block.append(e).push_back('\0');
    block.push_back('\0');

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    const bool started = testsupport::StartRetryingOnce(program, [&] {
        // TRUE lets the child inherit the handles named in startup; the command line and the block
        // are passed as writable buffers.
        return CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, &block[0], nullptr, &startup,
                              &process) != 0;
    });
    // While the parent held these write ends, Drain would wait forever, even after the child had
    // exited.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        CloseHandle(errRead);
        Check(false, "CreateProcess");
    }
    CloseHandle(process.hThread);

    RunResult result;
    std::thread feeder([&] {
        DWORD written = 0;
        // WriteFile may take less than was offered, so done advances by what was written. A
        // failure means the child stopped reading, which is no error here.
        for (std::size_t done = 0; done < input.size(); done += written)
            if (!::WriteFile(inWrite, input.data() + done, static_cast<DWORD>(input.size() - done), &written, nullptr))
                break;
        // Closing the handle is what tells the child that its input has ended.
        CloseHandle(inWrite);
    });
    std::thread errors([&] { Drain(errRead, &result.err); });
    Drain(outRead, &result.out);
    feeder.join();
    errors.join();
    CloseHandle(outRead);
    CloseHandle(errRead);

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    result.exitCode = static_cast<int>(code);
    return result;
}

void WriteOwnerOnlyFile(const std::string& path, const std::string& content) {
    quelt::OwnerOnlyAcl acl;
    Check(quelt::BuildOwnerOnlyAcl(&acl, 0), "BuildOwnerOnlyAcl");
    // The attributes only point at the descriptor inside acl, so acl must live until CreateFileA
    // returns.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &acl.descriptor, FALSE};
    // CREATE_NEW refuses an existing file, whose old access list would otherwise stay in force.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    Check(file != INVALID_HANDLE_VALUE, "CreateFile");
    DWORD written = 0;
    const bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size();
    // The handle is closed before the check, which may throw.
    CloseHandle(file);
    Check(ok, "WriteFile");
}

}  // namespace quelt::test

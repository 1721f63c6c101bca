// The policy file on Windows: <ProgramData>\quelthavenvorn\policy, where
// ProgramData is the known folder that Windows names, not %ProgramData%,
// which whoever starts the process sets. It is trusted only when SYSTEM or
// Administrators own it, the folder that holds it and ProgramData, and nobody
// else may change them (policy_rights_win.h); no step may be a reparse point.
// QUELT_CUSTODY_POLICY_FILE is refused: only the fixed place is read, so that
// no path of anybody's choosing has to be walked.
#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "custody/policy.h"
#include "custody/policy_rights_win.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string Narrow(const std::wstring& wide) {
    const int count = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (count <= 0) return "?";
    std::string text(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &text[0], count, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(count) - 1);
    return text;
}

// The three steps, wide to open them and narrow for the log; found once, as
// ProgramData does not move while a process runs.
struct FixedPlace {
    HRESULT error = S_OK;  // why Windows named no ProgramData
    std::wstring programData, folder, file;
    std::string programDataText, folderText, fileText;
};

FixedPlace FindPlace() {
    FixedPlace place;
    PWSTR known = nullptr;
    place.error = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known);
    if (SUCCEEDED(place.error)) place.programData = known;
    CoTaskMemFree(known);
    place.folder = place.programData + L"\\quelthavenvorn";
    place.file = place.folder + L"\\policy";
    place.programDataText = SUCCEEDED(place.error) ? Narrow(place.programData) : "<ProgramData>";
    place.folderText = place.programDataText + "\\quelthavenvorn";
    place.fileText = place.folderText + "\\policy";
    return place;
}

const FixedPlace& Place() {
    static const FixedPlace place = FindPlace();
    return place;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Opens a step as itself, never what a reparse point there leads to.
HANDLE OpenStep(const std::wstring& path, PolicyStep step) {
    const bool folder = step != PolicyStep::kFile;
    return CreateFileW(path.c_str(), folder ? READ_CONTROL | FILE_READ_ATTRIBUTES : GENERIC_READ, kShareAll, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0),
                       nullptr);
}

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// A file system without security (FAT, exFAT) lets every user change anything on it.
bool KeepsRights(HANDLE handle) {
    DWORD flags = 0;
    return !GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
           (flags & FILE_PERSISTENT_ACLS) != 0;
}

// Why an open step may not be trusted; empty when it may.
std::string StepRefusal(HANDLE handle, PolicyStep step) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
        return "it is not a file on a disk";
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return "it is a reparse point (a link), which is never followed";
    }
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (step == PolicyStep::kFile && folder) return "it is a folder";
    if (step != PolicyStep::kFile && !folder) return "it is not a folder";
    if (!KeepsRights(handle)) return "its file system keeps no rights, so every user may change it";
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return "its rights cannot be read (error " + std::to_string(error) + ")";
    std::string refusal = PolicyRightsRefusal(owner, dacl, step);
    LocalFree(descriptor);
    return refusal;
}

std::uint32_t Refuse(const std::string& why) {
    VORN_LOG(kLogError, "custody policy file %s refused: %s; no key store is opened", Place().fileText.c_str(),
             why.c_str());
    return VORN_E_CUSTODY_POLICY;
}

std::uint32_t RefuseFolder(const std::string& folder, const std::string& why) {
    VORN_LOG(kLogError, "custody policy file %s refused: its folder %s may not be trusted (%s); no key store is opened",
             Place().fileText.c_str(), folder.c_str(), why.c_str());
    return VORN_E_CUSTODY_POLICY;
}

std::uint32_t ReadText(HANDLE file, char* text, std::size_t size) {
    std::size_t length = 0;
    for (;;) {
        DWORD got = 0;
        const DWORD room = static_cast<DWORD>(size - 1 - length);
        if (!ReadFile(file, text + length, room, &got, nullptr)) {
            return Refuse("it cannot be read (error " + std::to_string(GetLastError()) + ")");
        }
        if (got == 0) break;
        length += got;
        if (length == size - 1) return Refuse("it is too long for a policy");
    }
    text[length] = '\0';
    if (std::memchr(text, '\0', length) != nullptr) return Refuse("it holds a NUL byte");
    return VORN_OK;
}

}  // namespace

const char* SystemPolicyPath() { return Place().fileText.c_str(); }

bool IsFullPolicyPath(const char* value) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const bool drive = ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z')) &&
                       value[1] == ':' && separator(value[2]);
    return drive || (separator(value[0]) && separator(value[1]));
}

std::uint32_t ReadPolicyFile(const char* path, char* text, std::size_t size, bool* present) {
    *present = true;
    const FixedPlace& place = Place();
    // LoadPolicy passes SystemPolicyPath() itself for the fixed place; any
    // other path came from QUELT_CUSTODY_POLICY_FILE.
    if (path != place.fileText.c_str()) {
        VORN_LOG(kLogError, "custody policy file %s refused: Windows reads the policy file %s alone, not one that "
                            "QUELT_CUSTODY_POLICY_FILE names; no key store is opened", path, place.fileText.c_str());
        return VORN_E_CUSTODY_POLICY;
    }
    if (FAILED(place.error)) {
        char error[16];
        std::snprintf(error, sizeof error, "0x%08lx", static_cast<unsigned long>(place.error));
        return Refuse(std::string("Windows names no ProgramData folder (error ") + error + ")");
    }
    // Each folder is judged before it is looked into, as on POSIX; a folder
    // or file that is not there is no policy.
    const Handle programData(OpenStep(place.programData, PolicyStep::kProgramData));
    const DWORD programDataError = GetLastError();
    const Handle folder(OpenStep(place.folder, PolicyStep::kFolder));
    if (folder.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) {
            *present = false;
            return VORN_OK;
        }
        return RefuseFolder(place.folderText, "it cannot be opened (error " + std::to_string(error) + ")");
    }
    if (programData.get() == INVALID_HANDLE_VALUE) {
        return RefuseFolder(place.programDataText,
                            "it cannot be opened (error " + std::to_string(programDataError) + ")");
    }
    std::string why = StepRefusal(programData.get(), PolicyStep::kProgramData);
    if (!why.empty()) return RefuseFolder(place.programDataText, why);
    why = StepRefusal(folder.get(), PolicyStep::kFolder);
    if (!why.empty()) return RefuseFolder(place.folderText, why);
    const Handle file(OpenStep(place.file, PolicyStep::kFile));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) {
            *present = false;
            return VORN_OK;
        }
        // A folder in the file's place cannot be opened as a file.
        const DWORD attributes = GetFileAttributesW(place.file.c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return Refuse("it is a folder");
        }
        return Refuse("it cannot be opened (error " + std::to_string(error) + ")");
    }
    why = StepRefusal(file.get(), PolicyStep::kFile);
    if (!why.empty()) return Refuse(why);
    return ReadText(file.get(), text, size);
}

}  // namespace vorn

#include "session.h"

#include <cstdio>
#include <string>

#include "custody_hint.h"
#include "exit_codes.h"
#include "log_bound.h"
#include "platform.h"
#include "quelthavenvorn.h"
#include "status_text.h"
#include "typed_command.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

constexpr const char* kAppDirectory = "quelthaven";

std::string Join(const std::string& directory, const char* name) {
    if (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) return directory + name;
    return directory + PathSeparator() + name;
}

// The directory part of a file path; empty when the path has none.
std::string Parent(const std::string& path) {
    std::string::size_type slash = path.find_last_of("/\\");
    return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
}

// Said once a wait for the store lock has lasted a second, so that a
// command stuck behind another process does not look hung.
void SayWaiting(const char* lockPath, std::int64_t holder, std::uint32_t milliseconds, void* context) {
    const std::string who = holder > 0 ? "process " + std::to_string(holder) : "another process";
    ReportFailure(static_cast<const char*>(context), std::string("waiting for the store lock ") + lockPath +
                                                         ", held by " + who + " (giving up after " +
                                                         std::to_string(milliseconds / 1000) + " s; --wait SECONDS)");
}

}  // namespace

void ReportFailure(const char* command, const std::string& message) {
    std::fprintf(stderr, "quelt %s: %s\n", command, message.c_str());
    std::fflush(stderr);
}

bool ResolveStorePaths(const char* command, const PlaceOptions& place, StorePaths* paths) {
    paths->directory = place.store;
    if (paths->directory.empty()) paths->directory = EnvironmentValue("QUELT_STORE");
    if (paths->directory.empty()) {
        std::string data = UserDataDirectory();
        if (data.empty()) {
            ReportFailure(command, "no per-user data directory for the key store: use --store DIR or set QUELT_STORE");
            return false;
        }
        paths->directory = Join(data, kAppDirectory);
    }
    paths->primary = Join(paths->directory, "keystore.qvk");
    paths->backup = paths->primary + ".bak";

    paths->log = place.log;
    if (paths->log.empty()) {
        std::string state = UserStateDirectory();
        paths->log = state.empty() ? Join(paths->directory, "quelt.log")
                                   : Join(Join(state, kAppDirectory), "quelt.log");
    }
    return true;
}

KeyStoreSession::KeyStoreSession(const char* command, const PlaceOptions& place) : command_(command), place_(place) {}

KeyStoreSession::~KeyStoreSession() {
    if (open_) QueltClientVornRelease();
}

int KeyStoreSession::Open(StoreNeed need) {
    if (!ResolveStorePaths(command_, place_, &paths_)) return kExitUsage;
    // Checked before anything is made, so that a refusal leaves every file as it was.
    if (int misnamed = kExitOk; !PlacesOfTheirKind(&misnamed)) return misnamed;
    const bool there = SomethingIsAt(paths_.primary) || SomethingIsAt(paths_.backup);
    // A folder closed to this user may hold a store: the library's refusal names that, not "no key store".
    std::string unseen;
    const bool present = there || (CannotLookAt(paths_.primary, &unseen) && CannotLookAt(paths_.backup, &unseen));
    if (need == StoreNeed::kAbsent && there) {
        ReportFailure(command_, "key store " + paths_.primary + " could not be made: " +
                                    DescribeStatus(static_cast<std::int32_t>(VORN_E_STORE_EXISTS), StatusCall::kKeyRing));
        return kExitKeyStore;
    }
    // A mistyped --store must not become a fresh ring that then refuses every text.
    if (need == StoreNeed::kPresent && !present) {
        ReportFailure(command_, "no key store at " + paths_.directory + " (make one with `" + HintCommand("init") +
                                    "` or by encrypting)");
        return kExitKeyStore;
    }

    std::string reason;
    // A store that is there keeps its folder as it is, which the user may only be allowed to read.
    if (need != StoreNeed::kPresent && !MakePrivateDirectory(paths_.directory, &reason)) {
        ReportFailure(command_, "key-store directory could not be created: " + reason);
        return kExitKeyStore;
    }
    // Only a log file quelt chose itself is moved: one named with --log is the user's to keep.
    if (place_.log.empty())
        if (std::string moved = MoveFullLogAside(paths_.log); !moved.empty())
            ReportFailure(command_, "warning: the log file " + paths_.log + " could not be moved aside to " +
                                        paths_.log + ".1: " + moved);
    WarnOfLogFile();

    diversion_ = std::make_unique<LibraryOutputDiversion>(place_.verbose);
    if (!diversion_->ok()) {
        ReportFailure(command_, "standard output could not be redirected around the library: " + LastErrorText());
        return kExitInputOutput;
    }
    PlimSetStoreLockWaitEx(static_cast<std::int64_t>(place_.wait) * 1000, SayWaiting, const_cast<char*>(command_));
    std::int32_t status = QueltClientVornInit(paths_.primary.c_str(), paths_.backup.c_str(), paths_.log.c_str());
    if (status != 0) {
        ReportFailure(command_, "key store " + paths_.primary +
                                    (need == StoreNeed::kAbsent ? " could not be made: " : " could not be opened: ") +
                                    DescribeStatus(status, StatusCall::kInit) +
                                    CustodyHint(static_cast<std::uint32_t>(status), FailedCustody()));
        return static_cast<std::uint32_t>(status) == VORN_E_LOCK_TIMEOUT ? kExitLockWait : kExitKeyStore;
    }
    open_ = true;
    // A mistyped --store shows here, before texts are encrypted under a ring nobody meant to make.
    if (!present) ReportFailure(command_, "made a new key store at " + paths_.directory);
    ReportRestoredCopies();
    return kExitOk;
}

// A file named as the store's folder (a key-store file gets its folder
// named, not taken: the path may be any file), or a folder as --log: false,
// with the line printed and *exitCode set.
bool KeyStoreSession::PlacesOfTheirKind(int* exitCode) const {
    if (SomethingIsAt(paths_.directory) && !FolderIsAt(paths_.directory)) {
        const bool option = !place_.store.empty();
        const bool environment = !option && !EnvironmentValue("QUELT_STORE").empty();
        std::string line = option ? "--store names the key store's folder, and " + paths_.directory + " is a file"
                           : environment ? "QUELT_STORE names the key store's folder, and " + paths_.directory +
                                               " is a file"
                                         : "the key store's folder " + paths_.directory + " is a file";
        const std::string name = paths_.directory.substr(paths_.directory.find_last_of("/\\") + 1);
        const std::string folder = Parent(paths_.directory).empty() ? "." : Parent(paths_.directory);
        if ((option || environment) && (name == "keystore.qvk" || name == "keystore.qvk.bak"))
            line += std::string(": the store in it is ") + (option ? "--store " : "QUELT_STORE=") + folder;
        ReportFailure(command_, line);
        *exitCode = kExitKeyStore;
        return false;
    }
    if (!place_.log.empty() && FolderIsAt(paths_.log)) {
        ReportFailure(command_, "--log names the log file, and " + paths_.log +
                                    " is a folder: give a file in it, as in --log " + Join(paths_.log, "quelt.log"));
        *exitCode = kExitUsage;
        return false;
    }
    return true;
}

// The custody of the store that did not open: the one it was to be made in,
// else what vorn read from the store's header; empty when neither is known.
std::string KeyStoreSession::FailedCustody() const {
    if (!newCustody_.empty()) return newCustody_;
    char text[VORN_MAX_CUSTODY_TEXT + 1] = {};
    return PlimGetCustodyEx(text, sizeof text) == VORN_OK ? text : "";
}

// Without a usable log file the library drops its lines silently; say so
// once. It never stops the command: the log only helps to find faults.
void KeyStoreSession::WarnOfLogFile() const {
    std::string reason;
    const std::string logDirectory = Parent(paths_.log);
    if (place_.log.empty() && !logDirectory.empty() && !MakePrivateDirectory(logDirectory, &reason)) {
        ReportFailure(command_, "warning: no log file, its directory could not be created: " + reason);
        return;
    }
    reason = LogFileProblem(paths_.log);
    if (!reason.empty())
        ReportFailure(command_, "warning: the log file " + paths_.log + " cannot be written (" + reason +
                                    "); the debug lines are not kept");
}

// vorn rewrites a missing, damaged or older copy from the other as it reads
// them; afterwards both match, so status alone would never show it happened.
void KeyStoreSession::ReportRestoredCopies() {
    std::uint32_t restored = 0;
    if (PlimGetRestoredCopiesEx(&restored) != VORN_OK || restored <= restoredReported_) return;
    restoredReported_ = restored;
    ReportFailure(command_, "warning: a key-store copy was missing, damaged or older than the other, and was "
                            "restored from it; the log names the copy");
}

int KeyStoreSession::Close() {
    if (!open_) return kExitOk;
    ReportRestoredCopies();
    open_ = false;
    std::int32_t status = QueltClientVornRelease();
    diversion_.reset();
    if (status != 0) {
        ReportFailure(command_, "key store could not be released: " + DescribeStatus(status, StatusCall::kRelease));
        return kExitKeyStore;
    }
    return kExitOk;
}

}  // namespace quelt::tool

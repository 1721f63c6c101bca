/*
 * Gathers the demands on how a key store must be sealed and tests a store's custody text against
 * them. LoadPolicy starts from a zeroed policy and merges an environment variable, the system's
 * policy file and an extra file. A later source can only narrow what an earlier one asked: two
 * different demands mark the policy as conflicting, and neither overrides the other. PolicyAllows
 * then checks the kind first and the pinned file, token or module after it, and DescribePolicy
 * words the policy for the log. A failed load may leave the policy half filled, so its status must
 * be checked before the policy is used.
 */
#include "custody/policy.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

constexpr const char kRequireVariable[] = "QUELT_REQUIRE_CUSTODY";
constexpr const char kExtraFileVariable[] = "QUELT_CUSTODY_POLICY_FILE";
constexpr std::size_t kMaxPolicyFile = 8192;

// The kind a policy word names; false for a word that names none. "any"
// asks for a sealed store of whatever kind.
bool KindOfWord(const char* word, CustodyKind* kind) {
    // "any" is stored as kCustodyNone, so that value in a policy means any sealed kind once
    // kindRequired is set, while for a store it means no custody at all.
    if (std::strcmp(word, "any") == 0) {
        *kind = kCustodyNone;
    } else if (std::strcmp(word, "file") == 0) {
        *kind = kCustodyFile;
    } else if (std::strcmp(word, "pkcs11") == 0) {
        *kind = kCustodyPkcs11;
    } else if (std::strcmp(word, "dpapi") == 0) {
        *kind = kCustodyDpapi;
    } else {
        return false;
    }
    return true;
}

const char* WordOfKind(CustodyKind kind) {
    switch (kind) {
        case kCustodyFile: return "file";
        case kCustodyPkcs11: return "pkcs11";
        case kCustodyDpapi: return "dpapi";
        case kCustodyNone: break;
    }
    return "any custody";
}

void AddSource(CustodyPolicy* policy, const char* source) {
    // Appends to a comma-separated list for log lines, such as "QUELT_REQUIRE_CUSTODY,
    // /some/file". A list that outgrows the field is cut short, which affects messages only.
    const std::size_t used = std::strlen(policy->sources);
    std::snprintf(policy->sources + used, sizeof policy->sources - used, "%s%s", used == 0 ? "" : ", ", source);
}

// Narrows the policy to kind; two different kinds leave nothing that meets it.
void RequireKind(CustodyPolicy* policy, CustodyKind kind) {
    policy->set = true;
    if (kind == kCustodyNone) {  // "any" narrows nothing that a kind already said
        policy->kindRequired = true;
        return;
    }
    // "any" and then "file" gives file, and so does the reverse order. "file" and then "pkcs11"
    // sets conflicting, which nothing clears again, so the kind stored afterwards no longer
    // matters.
    if (policy->kindRequired && policy->kind != kCustodyNone && policy->kind != kind) policy->conflicting = true;
    policy->kindRequired = true;
    policy->kind = kind;
}

// Taking the field as an array reference keeps its size known to sizeof. The same value from two
// sources is fine; a different one is a conflict. TakeLine has already refused values too long for
// the field.
void RequireValue(CustodyPolicy* policy, char (&field)[kMaxPolicyValue + 1], const char* value) {
    if (field[0] != '\0' && std::strcmp(field, value) != 0) policy->conflicting = true;
    std::snprintf(field, sizeof field, "%s", value);
}

// Trims in place and returns a pointer into the same buffer. A carriage return is dropped at the
// end only, which lets files with CRLF line ends be read.
char* Trim(char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    char* end = text + std::strlen(text);
    while (end > text && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
    *end = '\0';
    return text;
}

// One "name = value" line of a policy file into policy; false for a line
// that says nothing vorn understands.
bool TakeLine(char* line, CustodyPolicy* policy) {
    // The split is at the first equals sign, so a value may contain more of them. The line is cut
    // up in place and cannot be read again afterwards.
    char* equals = std::strchr(line, '=');
    if (equals == nullptr) return false;
    *equals = '\0';
    const char* name = Trim(line);
    const char* value = Trim(equals + 1);
    // An overlong value is refused because a shortened one would pin a different file, token or
    // module.
    if (value[0] == '\0' || std::strlen(value) > kMaxPolicyValue) return false;
    if (std::strcmp(name, "require-custody") == 0) {
        CustodyKind kind;
        if (!KindOfWord(value, &kind)) return false;
        RequireKind(policy, kind);
    } else if (std::strcmp(name, "key-file") == 0) {
        if (!IsFullPolicyPath(value)) return false;  // a store's key-file path is always absolute
        RequireKind(policy, kCustodyFile);
        RequireValue(policy, policy->keyFile, value);
    } else if (std::strcmp(name, "token") == 0) {
        // Pinning a token also requires the pkcs11 kind, so this line together with
        // "require-custody = file" is a conflict. The other pins imply their kind in the same way.
        RequireKind(policy, kCustodyPkcs11);
        RequireValue(policy, policy->token, value);
    } else if (std::strcmp(name, "module-name") == 0) {
        RequireKind(policy, kCustodyPkcs11);
        RequireValue(policy, policy->moduleName, value);
    } else if (std::strcmp(name, "module-path") == 0) {
        if (!IsFullPolicyPath(value)) return false;
        RequireKind(policy, kCustodyPkcs11);
        RequireValue(policy, policy->modulePath, value);
    } else {
        return false;
    }
    return true;
}

// Merges one policy file. mustExist separates a file that may be absent, which then asks for
// nothing, from one that was named explicitly, whose absence is an error.
std::uint32_t TakeFile(const char* path, bool mustExist, CustodyPolicy* policy) {
    char text[kMaxPolicyFile];
    bool present = false;
    const std::uint32_t status = ReadPolicyFile(path, text, sizeof text, &present);
    if (status != VORN_OK) return status;
    if (!present) {
        if (!mustExist) return VORN_OK;
        VORN_LOG(kLogError, "custody policy file %s, named by %s, is missing; no key store is opened", path,
                 kExtraFileVariable);
        return VORN_E_CUSTODY_POLICY;
    }
    int number = 0;
    for (char* line = text; line != nullptr;) {
        // The next line is found before this one is trimmed, since the newline is overwritten to
        // end the string. After the last line next is null and the loop stops.
        char* next = std::strchr(line, '\n');
        if (next != nullptr) *next++ = '\0';
        ++number;
        char* content = Trim(line);
        // One line that is not understood fails the whole file, so a misspelt demand is never
        // silently dropped. A # starts a comment only at the head of a line; after a value it
        // belongs to the value.
        if (content[0] != '\0' && content[0] != '#' && !TakeLine(content, policy)) {
            VORN_LOG(kLogError, "custody policy file %s, line %d, is not understood (require-custody = any, file, "
                                "pkcs11 or dpapi; key-file = /PATH; token = LABEL; module-name = NAME; "
                                "module-path = /PATH); no key store is opened",
                     path, number);
            return VORN_E_CUSTODY_POLICY;
        }
        line = next;
    }
    AddSource(policy, path);
    return VORN_OK;
}

// Whether the pkcs11: URI names the token and module the policy pins, as the
// custody that would open it reads them.
bool MeetsPkcs11Pins(const CustodyPolicy& policy, const char* uri) {
    Pkcs11Names names;
    if (Pkcs11UriNames(uri, &names) != VORN_OK) return false;
    // hasToken tells a URI that names no token from one that does. With no token named, the first
    // token to match would be opened, and that could be any.
    if (policy.token[0] != '\0' && (!names.hasToken || std::strcmp(names.token, policy.token) != 0)) return false;
    // Paths are compared as written, with no links followed, so the store must spell the path as
    // the policy does.
    if (policy.modulePath[0] != '\0' && std::strcmp(names.modulePath, policy.modulePath) != 0) return false;
    if (policy.moduleName[0] != '\0') {
        // A module-path= is loaded whatever module-name= says.
        if (std::strcmp(names.moduleName, policy.moduleName) != 0) return false;
        // When the policy pins only a name, a URI that also carries a path is refused, because the
        // path would decide what is loaded.
        if (policy.modulePath[0] == '\0' && names.modulePath[0] != '\0') return false;
    }
    return true;
}

}  // namespace

std::uint32_t LoadPolicy(CustodyPolicy* policy) {
    std::memset(policy, 0, sizeof *policy);
    const char* required = std::getenv(kRequireVariable);
    // A variable that is set but empty counts as unset. One with an unknown word is an error, not
    // a policy without demands.
    if (required != nullptr && required[0] != '\0') {
        CustodyKind kind;
        if (!KindOfWord(required, &kind)) {
            VORN_LOG(kLogError, "%s names no custody kind (any, file, pkcs11 or dpapi); no key store is opened",
                     kRequireVariable);
            return VORN_E_CUSTODY_POLICY;
        }
        RequireKind(policy, kind);
        AddSource(policy, kRequireVariable);
    }
    const char* system = SystemPolicyPath();
    if (system != nullptr) {
        const std::uint32_t status = TakeFile(system, false, policy);
        if (status != VORN_OK) return status;
    }
    const char* extra = std::getenv(kExtraFileVariable);
    if (extra != nullptr && extra[0] != '\0') {
        const std::uint32_t status = TakeFile(extra, true, policy);
        if (status != VORN_OK) return status;
    }
    // Checked only after all sources are merged, so one file may name the token and another its
    // module.
    if (policy->token[0] != '\0' && policy->moduleName[0] == '\0' && policy->modulePath[0] == '\0') {
        // Any module can offer a token of that label, one of the attacker's among them.
        VORN_LOG(kLogError, "custody policy (%s) names the token %s but not its module (module-name = NAME or "
                            "module-path = /PATH); no key store is opened", policy->sources, policy->token);
        return VORN_E_CUSTODY_POLICY;
    }
    return VORN_OK;
}

// Answers whether a store with this custody may be used, and logs the reason when not. The
// argument what names the store or action in that log line.
bool PolicyAllows(const CustodyPolicy& policy, const char* custody, const char* what) {
    if (!policy.set) return true;
    if (policy.conflicting) {
        VORN_LOG(kLogError, "%s refused: the custody policy (%s) asks for two different custodies, which no key "
                            "store can meet", what, policy.sources);
        return false;
    }
    // A null or empty custody is judged as "none", which meets no policy that requires a kind.
    const char* text = custody != nullptr && custody[0] != '\0' ? custody : "none";
    CustodyKind kind = kCustodyNone;
    const bool known = ParseCustody(text, &kind) == VORN_OK;
    // A custody that cannot be parsed is refused. With "any" required, a file: store passes and
    // "none" does not; with pkcs11 required, only a pkcs11 store passes.
    bool allowed = known && (!policy.kindRequired || (policy.kind == kCustodyNone ? kind != kCustodyNone
                                                                                  : kind == policy.kind));
    if (allowed && policy.keyFile[0] != '\0') {
        // The text after the 5 characters of "file:" must equal the pinned path exactly:
        // "file:/a/k" meets the pin "/a/k" but not "/a/./k".
        allowed = std::strncmp(text, "file:", 5) == 0 && std::strcmp(text + 5, policy.keyFile) == 0;
    }
    if (allowed && (policy.token[0] != '\0' || policy.moduleName[0] != '\0' || policy.modulePath[0] != '\0')) {
        allowed = kind == kCustodyPkcs11 && MeetsPkcs11Pins(policy, text);
    }
    if (!allowed) {
        char wanted[5 * kMaxPolicyValue];
        DescribePolicy(policy, wanted, sizeof wanted);
        VORN_LOG(kLogError, "%s refused: its custody %s does not meet the custody policy %s; left as it is", what,
                 text, wanted);
    }
    return allowed;
}

// Writes the policy as one phrase, cut to size if need be, such as "pkcs11, token T, module M
// (/some/file)".
void DescribePolicy(const CustodyPolicy& policy, char* out, std::size_t size) {
    if (!policy.set) {
        std::snprintf(out, size, "none");
        return;
    }
    if (policy.conflicting) {
        std::snprintf(out, size, "unmeetable: two different custodies asked (%s)", policy.sources);
        return;
    }
    std::size_t used = 0;
    const auto append = [&](const char* prefix, const char* value, const char* suffix) {
        if (used >= size) return;
        const int n = std::snprintf(out + used, size - used, "%s%s%s", prefix, value, suffix);
        // snprintf returns the length it wanted, not the length it wrote. With size 8, "any
        // custody" makes used 11, so later appends stop and size - used never wraps round.
        used = n < 0 ? size : used + static_cast<std::size_t>(n);
    };
    append("", WordOfKind(policy.kindRequired ? policy.kind : kCustodyNone), "");
    if (policy.keyFile[0] != '\0') append(", key file ", policy.keyFile, "");
    if (policy.token[0] != '\0') append(", token ", policy.token, "");
    if (policy.moduleName[0] != '\0') append(", module ", policy.moduleName, "");
    if (policy.modulePath[0] != '\0') append(", module ", policy.modulePath, "");
    append(" (", policy.sources, ")");
}

}  // namespace vorn

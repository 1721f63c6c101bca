/*
 * Builds a SoftHSM token in a test's folder, then looks into it or adds keys to it through the
 * PKCS#11 module. MakeSoftHsmToken comes first: it writes the configuration, points SOFTHSM2_CONF
 * at it, and fills the SoftHsmToken that the other calls use to find the token by label and log
 * in. Inspection loads the module for one call, while TokenSession keeps it loaded for its own
 * lifetime. Both go through the same session helper, and failures come back as false with a reason
 * in *error.
 */
#include "softhsm_token.h"

#include <p11-kit/p11-kit.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "child_process.h"

namespace testsupport {

const char kSoftHsmModule[] = "/usr/lib/softhsm/libsofthsm2.so";

namespace {

const char kSoftHsmUtil[] = "/usr/bin/softhsm2-util";
const char kSoPin[] = "so-pin-0000";

// The file is closed even when the write failed, and the result of fclose counts because buffered
// text may reach the disk only then.
bool WriteText(const std::string& path, const std::string& text, mode_t mode) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    const bool written = std::fputs(text.c_str(), file) >= 0;
    return std::fclose(file) == 0 && written && ::chmod(path.c_str(), mode) == 0;
}

// The module loaded and initialised for one inspection, and given back after.
struct Module {
    CK_FUNCTION_LIST* fn = p11_kit_module_load(kSoftHsmModule, 0);
    // Members are initialised in declaration order, so fn has to stay above this one.
    bool initialised = fn != nullptr && p11_kit_module_initialize(fn) == CKR_OK;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // Undoes the steps in reverse, each only if it was reached, so a Module can be dropped after a
    // failure at any stage.
    ~Module() {
        if (session != CK_INVALID_HANDLE) fn->C_CloseSession(session);
        if (initialised) p11_kit_module_finalize(fn);
        if (fn != nullptr) p11_kit_module_release(fn);
    }
};

// Needs an initialised module. The session handle is stored in the module before the login, so a
// failed login still leaves it for ~Module to close.
bool OpenSession(const SoftHsmToken& token, Module* module, CK_FLAGS flags = CKF_SERIAL_SESSION,
                 bool logIn = true) {
    CK_ULONG count = 0;
    // The first call, with a null list, only asks for the number of slots; the second fills the
    // list and updates count.
    if (module->fn->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return false;
    std::vector<CK_SLOT_ID> slots(count);
    if (module->fn->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return false;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info;
        if (module->fn->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
        // Token labels are padded with blanks and have no terminator. The unpadded lengths are
        // compared first, so a token "abc" does not match the label "abcd", nor the other way
        // round.
        if (p11_kit_space_strlen(info.label, sizeof info.label) != token.label.size() ||
            std::memcmp(info.label, token.label.data(), token.label.size()) != 0) {
            continue;
        }
        if (module->fn->C_OpenSession(slots[i], flags, nullptr, nullptr, &module->session) != CKR_OK) {
            return false;
        }
        if (!logIn) return true;
        // C_Login takes a pointer to non-const bytes, hence the copy of the PIN.
        std::string pin = token.pin;
        return module->fn->C_Login(module->session, CKU_USER, reinterpret_cast<unsigned char*>(&pin[0]),
                                   pin.size()) == CKR_OK;
    }
    return false;
}

}  // namespace

bool SoftHsmInstalled() { return ::access(kSoftHsmModule, R_OK) == 0 && ::access(kSoftHsmUtil, X_OK) == 0; }

std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps isalnum defined for bytes above 127 and both table indexes within 0
    // to 15. A colon, 0x3A, gives kHex[3] and kHex[10], so "%3A".
    for (unsigned char c : text) {
        // strchr finds the terminator too: a NUL is encoded like any other byte.
        if (std::isalnum(c) || (c != '\0' && std::strchr("-._~/", c) != nullptr)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string SoftHsmToken::Uri(const std::string& object, const std::string& query) const {
    std::string uri = "pkcs11:token=" + PercentEncode(label) + ";object=" + PercentEncode(object) +
                      "?module-path=" + PercentEncode(kSoftHsmModule);
    // The query is appended as it stands; its values must already be percent-encoded, as
    // UriWithPinFile does for the path.
    if (!query.empty()) uri += "&" + query;
    return uri;
}

std::string SoftHsmToken::UriWithPinFile(const std::string& object) const {
    return Uri(object, "pin-source=file:" + PercentEncode(pinFile));
}

bool MakeSoftHsmToken(const std::string& folder, const std::string& label, const std::string& pin,
                      SoftHsmToken* token, std::string* error) {
    if (!SoftHsmInstalled()) {
        *error = "SoftHSM is not installed (softhsm2)";
        return false;
    }
    ::mkdir(folder.c_str(), 0700);
    const std::string tokens = folder + "/tokens";
    const std::string conf = folder + "/softhsm2.conf";
    // The tokens folder must be new: a second call with the same folder fails here. The result of
    // making the outer folder is not checked, since it may exist already; if it could not be made,
    // this step fails instead.
    if (::mkdir(tokens.c_str(), 0700) != 0 ||
        !WriteText(conf, "directories.tokendir = " + tokens + "\nobjectstore.backend = file\nlog.level = ERROR\n",
                   0600)) {
        *error = "cannot write the SoftHSM configuration in " + folder;
        return false;
    }
    ::setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    // The tool finds the new configuration through the variable set just above, which the child
    // inherits, so the two steps cannot be swapped.
    const int exit = RunChild(kSoftHsmUtil, {"--init-token", "--free", "--label", label, "--pin", pin, "--so-pin",
                                             kSoPin});
    if (exit != 0) {
        *error = "softhsm2-util --init-token exited with " + std::to_string(exit);
        return false;
    }
    token->folder = folder;
    token->label = label;
    token->pin = pin;
    token->pinFile = folder + "/user.pin";
    if (!WriteText(token->pinFile, pin + "\n", 0600)) {
        *error = "cannot write the PIN file in " + folder;
        return false;
    }
    return true;
}

bool InspectSecretKeys(const SoftHsmToken& token, const std::string& label, SecretKeyFacts* facts,
                       std::string* error) {
    Module module;
    if (!module.initialised || !OpenSession(token, &module)) {
        *error = "cannot log in to the token " + token.label + " through " + kSoftHsmModule;
        return false;
    }
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_ATTRIBUTE match[] = {{CKA_CLASS, &secret, sizeof secret},
                            {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
    // At most 16 handles are fetched, so facts->count never goes above 16.
    CK_OBJECT_HANDLE handles[16];
    CK_ULONG count = 0;
    CK_FUNCTION_LIST* fn = module.fn;
    if (fn->C_FindObjectsInit(module.session, match, 2) != CKR_OK ||
        fn->C_FindObjects(module.session, handles, 16, &count) != CKR_OK ||
        fn->C_FindObjectsFinal(module.session) != CKR_OK) {
        *error = "cannot search the token " + token.label;
        return false;
    }
    facts->count = static_cast<int>(count);
    // No match is still a successful inspection; the other facts keep the values the caller passed
    // in.
    if (count == 0) return true;
    CK_BBOOL sensitive = CK_FALSE, extractable = CK_TRUE, onToken = CK_FALSE, isPrivate = CK_FALSE;
    unsigned char id[64];
    CK_ATTRIBUTE flags[] = {{CKA_SENSITIVE, &sensitive, sizeof sensitive},
                            {CKA_EXTRACTABLE, &extractable, sizeof extractable},
                            {CKA_TOKEN, &onToken, sizeof onToken},
                            {CKA_ID, id, sizeof id},
                            {CKA_PRIVATE, &isPrivate, sizeof isPrivate}};
    // All five attributes are read together, so one that cannot be given, such as an id longer
    // than 64 bytes, fails the whole inspection.
    if (fn->C_GetAttributeValue(module.session, handles[0], flags, 5) != CKR_OK) {
        *error = "cannot read the key's attributes";
        return false;
    }
    facts->sensitive = sensitive == CK_TRUE;
    facts->extractable = extractable == CK_TRUE;
    facts->onToken = onToken == CK_TRUE;
    facts->isPrivate = isPrivate == CK_TRUE;
    // The call replaced ulValueLen with the id's real length. Index 3 is the place of CKA_ID in
    // flags and must follow any reordering there.
    facts->id.assign(reinterpret_cast<char*>(id), flags[3].ulValueLen);
    unsigned char value[64];
    CK_ATTRIBUTE secretValue = {CKA_VALUE, value, sizeof value};
    // The value is asked for on its own because a refusal is an answer here, not an error. Any
    // failure code counts as not readable, including a value too long for the 64-byte buffer.
    facts->valueReadable = fn->C_GetAttributeValue(module.session, handles[0], &secretValue, 1) == CKR_OK;
    return true;
}

struct TokenSession::State {
    Module module;
};

TokenSession::TokenSession() : state_(new State) {}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
TokenSession::~TokenSession() = default;

bool TokenSession::Open(const SoftHsmToken& token, bool logIn, std::string* error) {
    // The initialised check comes first because OpenSession uses fn without testing it. The
    // session is read-write since token objects cannot be created in a read-only one.
    if (!state_->module.initialised ||
        !OpenSession(token, &state_->module, CKF_SERIAL_SESSION | CKF_RW_SESSION, logIn)) {
        *error = "cannot open a session with the token " + token.label + " through " + kSoftHsmModule;
        return false;
    }
    return true;
}

// Needs a successful Open before it. The new handle is not kept: a session object goes when the
// session closes, while one with onToken set stays in the token.
bool TokenSession::CreateSecretKey(const SecretKeyModel& model, std::string* error) {
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE keyType = model.keyType;
    std::vector<unsigned char> value(model.valueBytes, 0x42);
    const auto flag = [](bool on) { return on ? CK_TRUE : CK_FALSE; };
    // The attribute array holds pointers, so each flag needs a variable that lives until
    // C_CreateObject returns.
    CK_BBOOL sensitive = flag(model.sensitive), extractable = flag(model.extractable),
             isPrivate = flag(model.isPrivate), onToken = flag(model.onToken), encrypt = flag(model.encrypt),
             decrypt = flag(model.decrypt);
    CK_ATTRIBUTE attributes[] = {
        {CKA_CLASS, &secret, sizeof secret},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_LABEL, const_cast<char*>(model.label.data()), model.label.size()},
        {CKA_VALUE, value.data(), value.size()},
        {CKA_SENSITIVE, &sensitive, sizeof sensitive},
        {CKA_EXTRACTABLE, &extractable, sizeof extractable},
        {CKA_PRIVATE, &isPrivate, sizeof isPrivate},
        {CKA_TOKEN, &onToken, sizeof onToken},
        {CKA_ENCRYPT, &encrypt, sizeof encrypt},
        {CKA_DECRYPT, &decrypt, sizeof decrypt},
    };
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    const CK_RV rv = state_->module.fn->C_CreateObject(state_->module.session, attributes,
                                                       sizeof attributes / sizeof attributes[0], &key);
    if (rv != CKR_OK) {
        *error = "C_CreateObject refused the key " + model.label + ": " + p11_kit_strerror(rv);
        return false;
    }
    return true;
}

}  // namespace testsupport

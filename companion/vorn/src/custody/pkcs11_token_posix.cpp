// The PKCS#11 module and token that a URI names: which module files may be
// loaded, and the token found through them, opened and logged in
// (pkcs11_posix.h).

#include "custody/pkcs11_posix.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "custody/custody.h"
#include "custody/module_rights.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace pkcs11 {

// Undoes whatever part of Open was reached, going by fields that still hold their initial values
// when a step was not. The session goes first because closing it needs a running module, and
// modules are finalised before they are released because a release may unload the code behind
// their function list.
Token::~Token() {
    if (fn_ != nullptr && session_ != CK_INVALID_HANDLE) {
        if (loggedIn_) fn_->C_Logout(session_);
        fn_->C_CloseSession(session_);
    }
    // candidates_ holds a module only once its initialise call succeeded, so each finalise here
    // pairs with one successful start.
    for (CK_FUNCTION_LIST* module : candidates_) p11_kit_module_finalize(module);
    if (single_ != nullptr) p11_kit_module_release(single_);
    if (configured_ != nullptr) p11_kit_modules_release(configured_);
}

// Runs parse, load, match, session and login in that order, and stops at the first failure with
// the partial state left for the destructor. Call it once per Token: a second call would overwrite
// the module and session handles that the destructor gives back.
std::uint32_t Token::Open(const char* text, bool readWrite) {
    std::uint32_t status = Parse(text, &parsed_);
    if (status != VORN_OK) return status;
    status = LoadModules();
    if (status != VORN_OK) return status;
    if (!FindToken()) {
        VORN_LOG(kLogError, "no PKCS#11 token matches %s", text);
        return VORN_E_CUSTODY_TOKEN;
    }
    // PKCS#11 demands CKF_SERIAL_SESSION on every open. Creating a key that stays on the token
    // needs the read-write flag as well.
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    CK_RV rv = fn_->C_OpenSession(slot_, flags, nullptr, nullptr, &session_);
    if (rv != CKR_OK) {
        // A failed open may leave anything in session_, and the destructor would close whatever is
        // not CK_INVALID_HANDLE.
        session_ = CK_INVALID_HANDLE;
        VORN_LOG(kLogError, "PKCS#11 token of %s opens no session: %s", text, p11_kit_strerror(rv));
        return VORN_E_CUSTODY_TOKEN;
    }
    return LogIn(text);
}

// Fills candidates_ with started modules in one of three ways. A module-path= wins and
// module-name= is then not looked at; a name alone starts the first configured module that bears
// it; with neither, every configured module that can start becomes a candidate.
std::uint32_t Token::LoadModules() {
    const char* path = p11_kit_uri_get_module_path(parsed_.uri);
    if (path != nullptr) {
        // The rights first, then the resolved file only: a link changed
        // after the check cannot send the load elsewhere.
        std::string resolved;
        const std::uint32_t status = CheckModuleRights(path, &resolved);
        if (status != VORN_OK) return status;
        single_ = p11_kit_module_load(resolved.c_str(), 0);
        if (single_ == nullptr) {
            VORN_LOG(kLogError, "PKCS#11 module %s cannot be loaded: %s", path, Message());
            return VORN_E_CUSTODY_MODULE;
        }
        return Initialise(single_, path);
    }
    // Only the module the URI names is started. Without a name every
    // configured one is, and one that cannot start holds no token of ours.
    configured_ = p11_kit_modules_load(nullptr, 0);
    if (configured_ == nullptr) {
        VORN_LOG(kLogError, "p11-kit's configured PKCS#11 modules cannot be loaded: %s", Message());
        return VORN_E_CUSTODY_MODULE;
    }
    const char* name = p11_kit_uri_get_module_name(parsed_.uri);
    // The list ends with a null pointer. When a name is given, the modules passed over stay loaded
    // but not started, and releasing configured_ is all they need.
    for (CK_FUNCTION_LIST** module = configured_; *module != nullptr; ++module) {
        if (name == nullptr) {
            if (p11_kit_module_initialize(*module) == CKR_OK) candidates_.push_back(*module);
        } else if (IsNamed(*module, name)) {
            return Initialise(*module, name);
        }
    }
    if (name != nullptr) {
        VORN_LOG(kLogError, "p11-kit has no PKCS#11 module named %s", name);
        return VORN_E_CUSTODY_MODULE;
    }
    if (candidates_.empty()) {
        VORN_LOG(kLogError, "none of p11-kit's configured PKCS#11 modules can be started");
        return VORN_E_CUSTODY_MODULE;
    }
    return VORN_OK;
}

// Starts one module and records it for FindToken and the destructor. The name serves the log line
// only, and is the path when the URI gave one.
std::uint32_t Token::Initialise(CK_FUNCTION_LIST* module, const char* name) {
    const CK_RV rv = p11_kit_module_initialize(module);
    if (rv != CKR_OK) {
        VORN_LOG(kLogError, "PKCS#11 module %s cannot be initialised: %s", name, p11_kit_strerror(rv));
        return VORN_E_CUSTODY_MODULE;
    }
    candidates_.push_back(module);
    return VORN_OK;
}

bool Token::IsNamed(CK_FUNCTION_LIST* module, const char* name) {
    // p11-kit returns an allocated copy, or null for a module without a name. The free below takes
    // either.
    char* own = p11_kit_module_get_name(module);
    const bool same = own != nullptr && std::strcmp(own, name) == 0;
    std::free(own);
    return same;
}

const char* Token::Message() {
    const char* message = p11_kit_message();
    return message != nullptr ? message : "no reason given";
}

// Goes through modules in candidate order and their slots in the order listed, and keeps the first
// full match. When two tokens fit the URI, that order decides. A module or slot that answers with
// an error is passed over.
bool Token::FindToken() {
    // p11-kit gives (CK_SLOT_ID)-1 when the URI has no slot-id, which the loop below reads as any
    // slot.
    const CK_SLOT_ID wantedSlot = p11_kit_uri_get_slot_id(parsed_.uri);
    for (CK_FUNCTION_LIST* fn : candidates_) {
        CK_INFO moduleInfo;
        if (fn->C_GetInfo(&moduleInfo) != CKR_OK || !p11_kit_uri_match_module_info(parsed_.uri, &moduleInfo)) {
            continue;
        }
        CK_ULONG count = 0;
        // CK_TRUE asks only for slots with a token present. This first call, with no buffer, only
        // learns the count.
        if (fn->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) continue;
        std::vector<CK_SLOT_ID> slots(count);
        if (fn->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) continue;
        // A token pulled out between the two calls makes the second count smaller: with 3 slots
        // sized and 2 filled, the third entry would be a made-up slot 0.
        slots.resize(count);
        for (CK_SLOT_ID slot : slots) {
            if (wantedSlot != static_cast<CK_SLOT_ID>(-1) && slot != wantedSlot) continue;
            CK_SLOT_INFO slotInfo;
            CK_TOKEN_INFO tokenInfo;
            if (fn->C_GetSlotInfo(slot, &slotInfo) != CKR_OK ||
                !p11_kit_uri_match_slot_info(parsed_.uri, &slotInfo) ||
                fn->C_GetTokenInfo(slot, &tokenInfo) != CKR_OK ||
                !p11_kit_uri_match_token_info(parsed_.uri, &tokenInfo)) {
                continue;
            }
            fn_ = fn;
            slot_ = slot;
            // These flags are read once here, and LogIn decides from them alone whether to log in
            // and where the PIN comes from.
            loginRequired_ = (tokenInfo.flags & CKF_LOGIN_REQUIRED) != 0;
            userPin_ = (tokenInfo.flags & CKF_USER_PIN_INITIALIZED) != 0;
            pinPad_ = (tokenInfo.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
            return true;
        }
    }
    return false;
}

std::uint32_t Token::LogIn(const char* text) {
    if (!loginRequired_ && !userPin_) return VORN_OK;
    Pin pin;
    bool given = false;
    const std::uint32_t status = FindPin(parsed_.uri, &pin, &given);
    if (status != VORN_OK) return status;
    // The token has a user PIN but does not insist on a login, so a missing PIN is no error. The
    // session then goes on seeing public objects only.
    if (!loginRequired_ && !given) return VORN_OK;
    if (!given && !pinPad_) {
        VORN_LOG(kLogError, "PKCS#11 token of %s needs a PIN: give it by pin-source=file: or %s", text,
                 kPinVariable);
        return VORN_E_CUSTODY_NO_PIN;
    }
    // A token with its own PIN pad takes no PIN from us.
    const CK_RV rv = fn_->C_Login(session_, CKU_USER, given ? pin.bytes : nullptr, given ? pin.len : 0);
    OPENSSL_cleanse(pin.bytes, sizeof pin.bytes);
    // Login state is shared by all of the application's sessions with a token. loggedIn_ stays
    // false here, so the destructor does not log out a login this object did not make.
    if (rv == CKR_USER_ALREADY_LOGGED_IN) return VORN_OK;
    if (rv != CKR_OK) {
        VORN_LOG(kLogError, "PKCS#11 token of %s refused the PIN: %s", text, p11_kit_strerror(rv));
        return VORN_E_CUSTODY_PIN;
    }
    loggedIn_ = true;
    return VORN_OK;
}

}  // namespace pkcs11

namespace {

// The file path names with every link followed; empty when it names none.
std::string Resolved(const char* path) {
    // With a null buffer realpath allocates the result, which is freed below. It fails for a file
    // that does not exist, hence the empty string.
    char* real = ::realpath(path, nullptr);
    if (real == nullptr) return std::string();
    std::string out(real);
    std::free(real);
    return out;
}

// Whether one of the modules p11-kit is configured with lies at resolved.
// Loading the list opens those modules, as a URI without a module does, but
// starts none of them.
bool Registered(const std::string& resolved) {
    CK_FUNCTION_LIST** modules = p11_kit_modules_load(nullptr, 0);
    if (modules == nullptr) return false;
    bool found = false;
    for (CK_FUNCTION_LIST** module = modules; *module != nullptr && !found; ++module) {
        char* file = p11_kit_module_get_filename(*module);
        // Both sides have their links followed, so two spellings of one file compare equal. An
        // unresolvable file gives an empty string, which cannot match because the caller has ruled
        // out an empty resolved.
        found = file != nullptr && Resolved(file) == resolved;
        std::free(file);
    }
    p11_kit_modules_release(modules);
    return found;
}

}  // namespace

// Answers true when the URI names no module file, or when that file is the pinned one, the one in
// ownCustody, or one p11-kit is configured with. The path as the URI writes it is left in named,
// cut to size, for the caller to show.
bool Pkcs11ModuleTrusted(const char* uri, const char* ownCustody, const char* pinnedPath, char* named,
                         std::size_t size) {
    if (size > 0) named[0] = '\0';
    // A URI that p11-kit cannot read is refused by the loader before any load.
    pkcs11::ParsedUri parsed;
    if (parsed.uri == nullptr || p11_kit_uri_parse(uri, P11_KIT_URI_FOR_ANY, parsed.uri) != P11_KIT_URI_OK) return true;
    const char* path = p11_kit_uri_get_module_path(parsed.uri);
    if (path == nullptr) return true;
    std::snprintf(named, size, "%s", path);
    const std::string wanted = Resolved(path);
    if (wanted.empty()) return false;
    // The two comparisons that only resolve paths come first, because Registered has to open every
    // configured module.
    if (pinnedPath != nullptr && pinnedPath[0] != '\0' && Resolved(pinnedPath) == wanted) return true;
    pkcs11::ParsedUri own;
    if (ownCustody != nullptr && own.uri != nullptr && std::strncmp(ownCustody, "pkcs11:", 7) == 0 &&
        p11_kit_uri_parse(ownCustody, P11_KIT_URI_FOR_ANY, own.uri) == P11_KIT_URI_OK) {
        const char* ownPath = p11_kit_uri_get_module_path(own.uri);
        if (ownPath != nullptr && Resolved(ownPath) == wanted) return true;
    }
    return Registered(wanted);
}

}  // namespace vorn

// vorn's check of a ring's home text, the connection string that a store's
// clear header and the row keep as it was given: PlimSetCreationHomeEx on
// arbitrary bytes.
//
// Beyond memory errors it checks, with libpq alone and apart from vorn's
// code: a text that is taken sets no keyword that libpq itself marks as
// secret (dispchar "*" in PQconndefaults), not even to an empty value, which
// may follow one that holds the secret; a text libpq cannot parse is refused
// as a bad argument; no other status comes back.
#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "memory_files.h"
#include "vorn.h"

namespace {

using fuzzing::Fault;

const std::set<std::string>& SecretKeywords() {
    static const std::set<std::string> keywords = [] {
        std::set<std::string> found;
        PQconninfoOption* defaults = PQconndefaults();
        if (defaults == nullptr) Fault("PQconndefaults gave nothing");
        for (const PQconninfoOption* option = defaults; option->keyword != nullptr; ++option) {
            if (option->dispchar != nullptr && std::strchr(option->dispchar, '*') != nullptr) {
                found.insert(option->keyword);
            }
        }
        PQconninfoFree(defaults);
        if (found.count("password") == 0 || found.count("sslpassword") == 0) {
            Fault("libpq marks neither password nor sslpassword as secret");
        }
        return found;
    }();
    return keywords;
}

// The secret keyword the text sets, or empty; false when libpq cannot parse it.
bool SecretIn(const std::string& text, std::string* keyword) {
    keyword->clear();
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
    if (error != nullptr) PQfreemem(error);
    if (options == nullptr) return false;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val != nullptr && SecretKeywords().count(option->keyword) != 0) *keyword = option->keyword;
    }
    PQconninfoFree(options);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::ClearCustodyPolicy();
    fuzzing::RegisterMemoryTable();
    SecretKeywords();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (std::memchr(data, '\0', size) != nullptr) return -1;  // a C string ends at its first NUL
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::uint32_t status = PlimSetCreationHomeEx(text.c_str(), "fuzz");
    PlimSetCreationHomeEx(nullptr, nullptr);
    std::string keyword;
    const bool parsed = SecretIn(text, &keyword);
    if (status == VORN_OK) {
        if (!parsed) Fault("a home text that libpq does not parse was taken");
        if (!keyword.empty()) Fault("a home text that sets %s was taken, to be stored in the clear", keyword.c_str());
    } else if (status == VORN_E_BAD_ARGUMENT) {
        if (parsed && !text.empty() && text.size() <= VORN_MAX_HOME_TEXT) {
            Fault("a home text that libpq parses was refused as a bad argument");
        }
    } else if (status != VORN_E_HOME_PASSWORD || !parsed || keyword.empty()) {
        Fault("a home text was refused with 0x%X (libpq %s, secret keyword %s)", status,
              parsed ? "parses it" : "does not parse it", keyword.empty() ? "none" : keyword.c_str());
    }
    fuzzing::TrimLog();
    return 0;
}

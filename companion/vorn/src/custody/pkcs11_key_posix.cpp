// The custody key in a PKCS#11 token: found by the URI, its attributes
// checked, or made (pkcs11_posix.h).

#include "custody/pkcs11_posix.h"

#include <string>
#include <vector>

#include "custody/custody.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace pkcs11 {
namespace {

// Used both to make a key and to check one: with another value, keys already in tokens would be
// refused by CheckKey.
constexpr CK_ULONG kCustodyKeyBytes = 32;

}  // namespace

// Finding no key is VORN_OK with *found false, because the callers differ: OpenKey treats it as an
// error, Pkcs11EnsureKey makes the key. A key that exists but fails CheckKey returns an error
// instead, so no second key is made beside it. *key is written only when *found becomes true.
std::uint32_t Token::FindKey(const char* text, CK_OBJECT_HANDLE* key, bool* found) {
    *found = false;
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    std::vector<CK_ATTRIBUTE> match{{CKA_CLASS, &secret, sizeof secret}};
    // Narrows the search by whichever of label and ID the URI gives. With neither, every secret
    // key the session can see matches, and the search settles only if there is just one.
    for (CK_ATTRIBUTE_TYPE type : {CKA_LABEL, CKA_ID}) {
        const CK_ATTRIBUTE* attribute = Attribute(parsed_.uri, type);
        if (attribute != nullptr) match.push_back(*attribute);
    }
    // Two slots are enough to tell none, one and several apart: five matching keys still give a
    // count of 2, which is refused below.
    CK_OBJECT_HANDLE handles[2] = {CK_INVALID_HANDLE, CK_INVALID_HANDLE};
    CK_ULONG count = 0;
    CK_RV rv = fn_->C_FindObjectsInit(session_, match.data(), match.size());
    if (rv == CKR_OK) {
        rv = fn_->C_FindObjects(session_, handles, 2, &count);
        // Ends the search even when C_FindObjects failed, since a search left active would make
        // the session's next C_FindObjectsInit fail. rv keeps the result of the find itself.
        fn_->C_FindObjectsFinal(session_);
    }
    if (rv != CKR_OK) {
        VORN_LOG(kLogError, "PKCS#11 token of %s cannot be searched for its key: %s", text, p11_kit_strerror(rv));
        return VORN_E_CUSTODY_KEY;
    }
    if (count > 1) {
        VORN_LOG(kLogError, "PKCS#11 URI %s names more than one secret key in its token: which one keeps the "
                 "store is not settled, so neither is used", text);
        return VORN_E_CUSTODY_KEY_TWICE;
    }
    if (count == 0) return VORN_OK;
    const std::uint32_t status = CheckKey(text, handles[0]);
    if (status != VORN_OK) return status;
    *key = handles[0];
    *found = true;
    return VORN_OK;
}

// Does not look for an existing key, so FindKey must have reported none first. A second key with
// the same label and ID would make later searches end in VORN_E_CUSTODY_KEY_TWICE.
std::uint32_t Token::GenerateKey(const char* text) {
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE aes = CKK_AES;
    CK_ULONG length = kCustodyKeyBytes;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    // These attributes must satisfy CheckKey, which judges this key whenever it is found again: a
    // flag changed here but not there would make a key that is then refused. CKA_TOKEN keeps the
    // key after the session ends.
    std::vector<CK_ATTRIBUTE> model{
        {CKA_CLASS, &secret, sizeof secret},  {CKA_KEY_TYPE, &aes, sizeof aes},
        {CKA_VALUE_LEN, &length, sizeof length}, {CKA_TOKEN, &yes, sizeof yes},
        {CKA_SENSITIVE, &yes, sizeof yes},    {CKA_EXTRACTABLE, &no, sizeof no},
        {CKA_ENCRYPT, &yes, sizeof yes},      {CKA_DECRYPT, &yes, sizeof yes},
        {CKA_PRIVATE, &yes, sizeof yes},
    };
    // The new key carries the URI's own label and ID, so that the same URI finds it next time.
    for (CK_ATTRIBUTE_TYPE type : {CKA_LABEL, CKA_ID}) {
        const CK_ATTRIBUTE* attribute = Attribute(parsed_.uri, type);
        if (attribute != nullptr) model.push_back(*attribute);
    }
    CK_MECHANISM generate{CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    const CK_RV rv = fn_->C_GenerateKey(session_, &generate, model.data(), model.size(), &key);
    if (rv != CKR_OK) {
        VORN_LOG(kLogError, "PKCS#11 token of %s could not make the custody key: %s", text, p11_kit_strerror(rv));
        return VORN_E_CUSTODY_KEY;
    }
    VORN_LOG(kLogInfo, "PKCS#11 custody key made in the token of %s", text);
    return VORN_OK;
}

// Reads all the attributes in one call and gathers every fault before refusing, so that a single
// log line shows all that is wrong with the key.
std::uint32_t Token::CheckKey(const char* text, CK_OBJECT_HANDLE key) {
    // Each starts at a value that fails, for a module that fills in less than it says.
    CK_KEY_TYPE keyType = CKK_GENERIC_SECRET;
    CK_ULONG length = 0;
    struct Flag {
        CK_ATTRIBUTE_TYPE type;
        const char* name;
        CK_BBOOL wanted;
        CK_BBOOL value;
    };
    Flag flags[] = {
        {CKA_SENSITIVE, "CKA_SENSITIVE", CK_TRUE, CK_FALSE},
        {CKA_EXTRACTABLE, "CKA_EXTRACTABLE", CK_FALSE, CK_TRUE},
        {CKA_PRIVATE, "CKA_PRIVATE", CK_TRUE, CK_FALSE},
        {CKA_TOKEN, "CKA_TOKEN", CK_TRUE, CK_FALSE},
        {CKA_ENCRYPT, "CKA_ENCRYPT", CK_TRUE, CK_FALSE},
        {CKA_DECRYPT, "CKA_DECRYPT", CK_TRUE, CK_FALSE},
    };
    std::vector<CK_ATTRIBUTE> read{{CKA_KEY_TYPE, &keyType, sizeof keyType},
                                   {CKA_VALUE_LEN, &length, sizeof length}};
    // read points into flags, so flags must stay in place until the checks are done. The entries
    // follow the key type and length, which puts flags[0] at read[2].
    for (Flag& flag : flags) read.push_back({flag.type, &flag.value, sizeof flag.value});
    const CK_RV rv = fn_->C_GetAttributeValue(session_, key, read.data(), read.size());
    // These two still fill in every attribute the token gives.
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID) {
        VORN_LOG(kLogError, "PKCS#11 key of %s refused as custody key: its attributes cannot be read: %s", text,
                 p11_kit_strerror(rv));
        return VORN_E_CUSTODY_KEY_UNFIT;
    }
    std::string faults;
    const auto fault = [&faults](const std::string& what) { faults += (faults.empty() ? "" : ", ") + what; };
    // An attribute the token withholds comes back with CK_UNAVAILABLE_INFORMATION as its length,
    // so the length is compared before the value is believed.
    if (read[0].ulValueLen != sizeof keyType) {
        fault("the token does not give CKA_KEY_TYPE");
    } else if (keyType != CKK_AES) {
        fault("CKA_KEY_TYPE is not CKK_AES");
    }
    if (read[1].ulValueLen != sizeof length) {
        fault("the token does not give CKA_VALUE_LEN");
    } else if (length != kCustodyKeyBytes) {
        // A 16-byte AES key is reported as "CKA_VALUE_LEN is 16, not 32".
        fault("CKA_VALUE_LEN is " + std::to_string(length) + ", not " + std::to_string(kCustodyKeyBytes));
    }
    for (std::size_t i = 0; i < sizeof flags / sizeof flags[0]; ++i) {
        const Flag& flag = flags[i];
        if (read[i + 2].ulValueLen != sizeof flag.value) {
            // Compared as truth values, since a module may return a nonzero byte other than
            // CK_TRUE for true.
            fault(std::string("the token does not give ") + flag.name);
        } else if ((flag.value != CK_FALSE) != (flag.wanted != CK_FALSE)) {
            fault(std::string(flag.name) + (flag.value != CK_FALSE ? " is true" : " is false"));
        }
    }
    if (faults.empty()) return VORN_OK;
    VORN_LOG(kLogError, "PKCS#11 key of %s refused as custody key: %s", text, faults.c_str());
    return VORN_E_CUSTODY_KEY_UNFIT;
}

// The handle is good only with this token's session, so token must outlive every use of *key. A
// missing key is an error and is not made here: a new key could not unwrap what the missing one
// had wrapped.
std::uint32_t OpenKey(const char* uri, Token* token, CK_OBJECT_HANDLE* key) {
    std::uint32_t status = token->Open(uri, false);
    if (status != VORN_OK) return status;
    bool found = false;
    status = token->FindKey(uri, key, &found);
    if (status != VORN_OK) return status;
    if (!found) {
        VORN_LOG(kLogError, "PKCS#11 token of %s holds no such secret key", uri);
        return VORN_E_CUSTODY_KEY;
    }
    return VORN_OK;
}

}  // namespace pkcs11

// Can be repeated: once the key exists and is fit, a further call finds it and changes nothing.
std::uint32_t Pkcs11EnsureKey(const char* uri) {
    pkcs11::Token token;
    std::uint32_t status = token.Open(uri, true);
    if (status != VORN_OK) return status;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    bool found = false;
    status = token.FindKey(uri, &key, &found);
    // When found is true, status is VORN_OK. An unfit or ambiguous key returns its error here,
    // before anything is generated.
    if (status != VORN_OK || found) return status;
    return token.GenerateKey(uri);
}

}  // namespace vorn

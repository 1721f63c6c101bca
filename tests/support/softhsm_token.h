// SoftHSM tokens for the PKCS#11 custody tests, each in a test's own folder so
// that no test touches the machine's tokens. POSIX only.
#ifndef QUELT_TEST_SOFTHSM_TOKEN_H
#define QUELT_TEST_SOFTHSM_TOKEN_H

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <memory>
#include <string>

namespace testsupport {

// The module of Debian's softhsm2 package.
extern const char kSoftHsmModule[];

// True when SoftHSM's module and its softhsm2-util are installed.
bool SoftHsmInstalled();

struct SoftHsmToken {
    std::string folder;   // holds softhsm2.conf and the token files (tokens/)
    std::string label;    // the token's label
    std::string pin;      // the user PIN
    std::string pinFile;  // the PIN and a newline, readable by its owner only

    // A pkcs11: URI of the key labelled object in this token, its module
    // named by path; query is added to the URI's query ("pin-source=..." ...).
    std::string Uri(const std::string& object, const std::string& query = "") const;
    // The same, the PIN taken from pinFile.
    std::string UriWithPinFile(const std::string& object) const;
};

// Makes a token labelled label, with user PIN pin, in folder (made when
// missing), and points SOFTHSM2_CONF at its softhsm2.conf for this process
// and its children. False, with the reason in *error, when it cannot.
bool MakeSoftHsmToken(const std::string& folder, const std::string& label, const std::string& pin,
                      SoftHsmToken* token, std::string* error);

// What the token holds under a secret key's label, read through the module.
struct SecretKeyFacts {
    int count = 0;               // secret keys with that label
    bool sensitive = false;      // CKA_SENSITIVE of the first
    bool extractable = true;     // CKA_EXTRACTABLE of the first
    bool onToken = false;        // CKA_TOKEN of the first
    bool isPrivate = false;      // CKA_PRIVATE of the first
    bool valueReadable = true;   // whether CKA_VALUE of the first can be read
    std::string id;              // CKA_ID of the first
};
bool InspectSecretKeys(const SoftHsmToken& token, const std::string& label, SecretKeyFacts* facts,
                       std::string* error);

// A secret key as C_CreateObject makes it, its value known to whoever made
// it. The defaults are the attributes of a custody key.
struct SecretKeyModel {
    std::string label;
    CK_KEY_TYPE keyType = CKK_AES;
    std::size_t valueBytes = 32;
    bool sensitive = true;
    bool extractable = false;
    bool isPrivate = true;
    bool onToken = true;
    bool encrypt = true;
    bool decrypt = true;
};

// A read-write session with a token through SoftHSM's module, open as long
// as this lives (and with it any session object made in it).
class TokenSession {
public:
    TokenSession();
    ~TokenSession();
    TokenSession(const TokenSession&) = delete;
    TokenSession& operator=(const TokenSession&) = delete;

    // Logged in as the user when logIn; else a public session, as anyone
    // who can reach the token has without its PIN.
    bool Open(const SoftHsmToken& token, bool logIn, std::string* error);
    // Makes model's key, its value bytes of 0x42.
    bool CreateSecretKey(const SecretKeyModel& model, std::string* error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Percent-encodes text for a pkcs11: URI (RFC 7512's unreserved characters and '/' stay).
std::string PercentEncode(const std::string& text);

}  // namespace testsupport

#endif

/*
 * Plays one side of a test that needs several processes. RunChildRole picks a role from the first
 * argument, and the role initialises the library on the given store files, encrypts or checks a
 * text, releases and hands back an exit code for the parent to judge. Texts pass between processes
 * as files: each is renamed into place once complete, and a waiting side polls for the name, so a
 * file that exists can be read at once.
 */
#include "e2e_children.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "quelthavenvorn.h"
#include "temp_dir.h"

namespace e2e {
namespace {

enum ExitCode { kPassed = 0, kBadArguments = 2, kInitFailed = 3, kEncryptFailed = 4, kDecryptFailed = 5,
                kMismatch = 6, kTimedOut = 7 };

bool WaitForFile(const std::string& path, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The file is looked for before the clock is read, so one that is already there is found even
    // with a wait of zero seconds.
    while (!testsupport::FileExists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int Expect(const std::string& base64, const std::string& text) {
    char plain[QUELT_BLOCK_SIZE];
    if (QueltClientVornDecrypt(base64.c_str(), plain) != 0) return kDecryptFailed;
    return std::string(plain) == text ? kPassed : kMismatch;
}

// encrypt <primary> <backup> <log> <text> <out>: writes the Base64 text of text to out.
int Encrypt(const std::vector<std::string>& a) {
    if (QueltClientVornInit(a[1].c_str(), a[2].c_str(), a[3].c_str()) != 0) return kInitFailed;
    char base64[QUELT_BASE64_BUFFER_SIZE];
    // The && writes no file when the encryption failed. The code is kept in a variable so that the
    // release below runs on success and failure alike.
    const int code = QueltClientVornEncrypt(a[4].c_str(), base64) == 0 && WriteTextAtomically(a[5], base64)
                         ? kPassed
                         : kEncryptFailed;
    QueltClientVornRelease();
    return code;
}

// decrypt <primary> <backup> <log> <in> <text>: the Base64 text in in decrypts to text.
int Decrypt(const std::vector<std::string>& a) {
    if (QueltClientVornInit(a[1].c_str(), a[2].c_str(), a[3].c_str()) != 0) return kInitFailed;
    std::string base64;
    // An input file that cannot be read counts as a bad argument; a text that opens to something
    // else gives kMismatch.
    const int code = ReadText(a[4], &base64) ? Expect(base64, a[5]) : kBadArguments;
    QueltClientVornRelease();
    return code;
}

// race <primary> <backup> <log> <go> <dir> <index> <count>: waits for go, initialises,
// encrypts "text <index>" into <dir>/out-<index>, then decrypts every other
// child's text once it appears.
int Race(const std::vector<std::string>& a) {
    // Waiting comes before initialising, so that the children meet at the store files themselves,
    // where the first of them has to make the key ring.
    if (!WaitForFile(a[4], 30)) return kTimedOut;
    if (QueltClientVornInit(a[1].c_str(), a[2].c_str(), a[3].c_str()) != 0) return kInitFailed;
    const int count = std::stoi(a[7]);
    int code = kPassed;
    char base64[QUELT_BASE64_BUFFER_SIZE];
    if (QueltClientVornEncrypt(("text " + a[6]).c_str(), base64) != 0 ||
        !WriteTextAtomically(a[5] + "/out-" + a[6], base64)) {
        code = kEncryptFailed;
    }
    // The loop takes in this child's own index too: with a count of 4 it checks four texts, its
    // own from the file just written. The first failure ends it, and the release still follows.
    for (int i = 0; i < count && code == kPassed; ++i) {
        const std::string path = a[5] + "/out-" + std::to_string(i);
        std::string other;
        if (!WaitForFile(path, 30) || !ReadText(path, &other)) {
            code = kTimedOut;
        } else {
            code = Expect(other, "text " + std::to_string(i));
        }
    }
    QueltClientVornRelease();
    return code;
}

}  // namespace

bool ReadText(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool WriteTextAtomically(const std::string& path, const std::string& text) {
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        // The flush brings a write error to light before the rename, so a half-written part file
        // never takes the target's name.
        if (!out.flush()) return false;
    }
    return std::rename(part.c_str(), path.c_str()) == 0;
}

int RunChildRole(const std::vector<std::string>& args) {
    if (args.empty()) return kBadArguments;
    const std::string& role = args[0];
    // The sizes count the role itself: encrypt has five arguments after it, which makes 6, and
    // race has seven, which makes 8.
    if (role == "encrypt" && args.size() == 6) return Encrypt(args);
    if (role == "decrypt" && args.size() == 6) return Decrypt(args);
    if (role == "race" && args.size() == 8) return Race(args);
    return kBadArguments;
}

}  // namespace e2e

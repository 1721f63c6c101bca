// A C++ host as an application developer writes one against the installed
// package, through the wrapper: one text through encryption and back, and
// one refusal with its message.
#include <iostream>
#include <string>
#include <system_error>

#include "quelthavenvorn.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: cxx_host STORE-DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code ec;
    quelthavenvorn::Session session =
        quelthavenvorn::Session::Open(dir + "/keystore.qvk", dir + "/keystore.qvk.bak", dir + "/host.log", ec);
    if (ec) {
        std::cerr << "cxx_host: open: " << ec.message() << "\n";
        return 1;
    }
    const std::string text = "installed C++ round trip";
    const std::string plain = session.Decrypt(session.Encrypt(text, ec), ec);
    if (ec || plain != text) {
        std::cerr << "cxx_host: round trip failed: " << ec.message() << "\n";
        return 1;
    }
    session.Encrypt(std::string(961, 'x'), ec);
    if (ec.value() != quelthavenvorn::kPlainTextTooLong) {
        std::cerr << "cxx_host: an over-long text gave " << ec.value() << "\n";
        return 1;
    }
    session.Release(ec);
    if (ec) {
        std::cerr << "cxx_host: release: " << ec.message() << "\n";
        return 1;
    }
    std::cerr << "cxx_host: round trip ok\n";
    return 0;
}

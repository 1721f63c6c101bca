// A host's translation unit that holds the wrapper and calls each of its
// members, so that every template and inline body is compiled.
#include "quelthavenvorn.hpp"

int main() {
    std::error_code ec;
    quelthavenvorn::Session session = quelthavenvorn::Session::Open("store", "store.bak", "debug.log", ec);
    const std::string base64 = session.Encrypt("text", ec);
    const std::string plain = session.Decrypt(base64, ec);
    quelthavenvorn::Session other = std::move(session);
    other.Release(ec);
    return static_cast<int>(plain.size()) + (ec ? 1 : 0) +
           static_cast<int>(quelthavenvorn::MakeErrorCode(-1).message().size());
}

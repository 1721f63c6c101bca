#include "library_output.h"

#include <cstdio>

#include "platform.h"

namespace quelt::tool {

LibraryOutputDiversion::LibraryOutputDiversion(bool verbose) {
    std::fflush(stdout);
    saved_ = SaveStandardOutput();
    diverted_ =
        saved_ >= 0 && DivertStandardOutput(verbose ? DiversionTarget::kStandardError : DiversionTarget::kNullDevice);
}

LibraryOutputDiversion::~LibraryOutputDiversion() {
    // Lines still in stdio's buffer belong to the diversion, not to the result.
    std::fflush(stdout);
    if (diverted_) RestoreStandardOutput(saved_);
    CloseDescriptor(saved_);
}

}  // namespace quelt::tool

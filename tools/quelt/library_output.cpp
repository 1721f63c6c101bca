#include "library_output.h"

#include <cstdio>

#include "platform.h"

namespace quelt::tool {

ResultChannel::ResultChannel() {
    std::fflush(stdout);
    descriptor_ = SaveStandardOutput();
}

ResultChannel::~ResultChannel() {
    CloseDescriptor(descriptor_);
}

bool ResultChannel::Write(const char* data, std::size_t count) const {
    return ok() && WriteAll(descriptor_, data, count);
}

LibraryOutputDiversion::LibraryOutputDiversion(const ResultChannel& channel, bool verbose) : channel_(channel) {
    std::fflush(stdout);
    diverted_ = channel_.ok() &&
                DivertStandardOutput(verbose ? DiversionTarget::kStandardError : DiversionTarget::kNullDevice);
}

LibraryOutputDiversion::~LibraryOutputDiversion() {
    // Lines still in stdio's buffer belong to the diversion, not to the result.
    std::fflush(stdout);
    if (diverted_) RestoreStandardOutput(channel_.descriptor());
}

}  // namespace quelt::tool

// A ring's home needs a PostgreSQL client, which this build (Windows) does
// not have: every call answers VORN_E_HOME_UNSUPPORTED, so that a store with
// a home is refused rather than used as a store of this host alone.
#include <cstdio>

#include "home_client.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

std::uint32_t Unsupported() {
    VORN_LOG(kLogError, "a key ring's home (PostgreSQL) is not supported on this platform");
    return VORN_E_HOME_UNSUPPORTED;
}

}  // namespace

void DropRow(HomeRow* row) { row->present = false; }

std::uint32_t CheckHomeText(const char*) { return Unsupported(); }

void DescribeHome(const char*, char* out, std::size_t size) { std::snprintf(out, size, "(unsupported home)"); }

std::uint32_t ReadRow(const char*, const char*, std::uint64_t, HomeRow*) { return Unsupported(); }

std::uint32_t ReadChangedRow(const char*, const char*, std::uint64_t, const unsigned char*, HomeRow*) {
    return Unsupported();
}

std::uint32_t BeginRowWrite(const char*, const char*, HomeRow*) { return Unsupported(); }

std::uint32_t WriteRow(const char*, bool, const unsigned char*, std::uint64_t, const unsigned char*, std::size_t) {
    return Unsupported();
}

std::uint32_t CommitRowWrite() { return Unsupported(); }

void EndRowWrite() {}

std::uint32_t OfferRow(const char*, const unsigned char*, std::uint64_t, const unsigned char*, std::size_t,
                       HomeRow*, bool*) {
    return Unsupported();
}

void CloseHome() {}

std::uint32_t ProbeHome(const char*, Probe**, char* failure, std::size_t size) {
    if (size > 0) failure[0] = '\0';
    return VORN_E_HOME_UNSUPPORTED;
}

void CloseProbe(Probe**) {}

}  // namespace vorn

/*
 * Turns a connection text into a list of servers by letting libpq parse it and pairing the comma
 * lists by index. HostsOf reads host, hostaddr and port through Value, falls back on
 * PQconndefaults, then cuts each list with Split. Value returns copies, so both option arrays are
 * freed before the lists are cut.
 */
#include "home_hosts.h"

#include <libpq-fe.h>

#include <cstring>

namespace vorn {
namespace {

// Keeps empty parts, so that indexes stay aligned across lists: "a,,b" gives three parts, and an
// empty list gives one empty part, not none.
std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type comma = list.find(',', start);
        parts.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// The array ends at a null keyword; an option without a value reads as empty.
std::string Value(const PQconninfoOption* options, const char* keyword) {
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::strcmp(option->keyword, keyword) == 0) return option->val != nullptr ? option->val : "";
    }
    return "";
}

}  // namespace

std::vector<HomeHost> HostsOf(const char* home) {
    // Holds only what the text itself sets, hence the separate call for defaults below.
    PQconninfoOption* options = PQconninfoParse(home, nullptr);
    if (options == nullptr) return {};
    std::string hosts = Value(options, "host");
    std::string addresses = Value(options, "hostaddr");
    std::string ports = Value(options, "port");
    PQconninfoFree(options);
    PQconninfoOption* defaults = PQconndefaults();
    if (defaults != nullptr) {
        if (hosts.empty() && addresses.empty()) {
            hosts = Value(defaults, "host");
            addresses = Value(defaults, "hostaddr");
        }
        if (ports.empty()) ports = Value(defaults, "port");
        PQconninfoFree(defaults);
    }
    const std::vector<std::string> hostList = Split(hosts);
    const std::vector<std::string> addressList = Split(addresses);
    const std::vector<std::string> portList = Split(ports);
    std::vector<HomeHost> named;
    for (std::size_t i = 0; i < hostList.size(); ++i) {
        // One port serves every host; otherwise each host has its own.
        const std::string port = portList.size() == 1 ? portList[0] : (i < portList.size() ? portList[i] : "");
        // With hosts "a,b" and an address list whose second entry is empty, only a is marked
        // byAddress.
        named.push_back({hostList[i], i < addressList.size() && !addressList[i].empty(), port});
    }
    return named;
}

}  // namespace vorn

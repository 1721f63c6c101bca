// A ring's home text as libpq reads it, without a connection: whether it may
// be kept in a store's clear header and in the row, and what of it a log line
// may show. The text is stored as it was given, so a keyword whose value is a
// secret must never be in it.
#include <libpq-fe.h>

#include <cstdio>
#include <cstring>

#include "home/client.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

// libpq marks a keyword whose value it hides from a person with dispchar "*"
// (password and sslpassword in libpq 15). The mark is read from the libpq
// this process runs with, so that a newer libpq's new secret keyword is
// refused too; the two known ones are refused whatever it says.
bool SecretKeyword(const PQconninfoOption& option) {
    return (option.dispchar != nullptr && std::strchr(option.dispchar, '*') != nullptr) ||
           std::strcmp(option.keyword, "password") == 0 || std::strcmp(option.keyword, "sslpassword") == 0;
}

}  // namespace

std::uint32_t CheckHomeText(const char* home) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(home, &error);
    if (options == nullptr) {
        // libpq's message may quote the text, which may hold what should not be in a log.
        if (error != nullptr) PQfreemem(error);
        VORN_LOG(kLogError, "a key ring home is not a connection string libpq understands");
        return VORN_E_BAD_ARGUMENT;
    }
    // Set at all, even to an empty value: libpq keeps the last of a keyword
    // given twice, so an empty value may follow one that holds the secret
    // ("sslpassword=x sslpassword=", "postgresql://u:x@h/?password=").
    char refused[64] = "";
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val != nullptr && SecretKeyword(*option)) {
            std::snprintf(refused, sizeof refused, "%s", option->keyword);
            break;
        }
    }
    PQconninfoFree(options);
    if (std::strcmp(refused, "password") == 0) {
        VORN_LOG(kLogError, "a key ring home holds a password, which the store's clear header would keep on disk; "
                            "refused (use libpq's password file, a service file or a client certificate)");
        return VORN_E_HOME_PASSWORD;
    }
    if (refused[0] != '\0') {
        // The keyword's name only: its value is the secret.
        VORN_LOG(kLogError, "a key ring home sets %s, whose value the store's clear header would keep on disk; "
                            "refused (use libpq's password file, a service file or a client certificate)",
                 refused);
        return VORN_E_HOME_PASSWORD;
    }
    return VORN_OK;
}

void DescribeHome(const char* home, char* out, std::size_t size) {
    PQconninfoOption* options = PQconninfoParse(home, nullptr);
    if (options == nullptr) {
        std::snprintf(out, size, "(unparsable connection string)");
        return;
    }
    const char* host = "";
    const char* hostaddr = "";
    const char* port = "";
    const char* dbname = "";
    const char* user = "";
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        const char* value = option->val != nullptr ? option->val : "";
        if (std::strcmp(option->keyword, "host") == 0) host = value;
        if (std::strcmp(option->keyword, "hostaddr") == 0) hostaddr = value;
        if (std::strcmp(option->keyword, "port") == 0) port = value;
        if (std::strcmp(option->keyword, "dbname") == 0) dbname = value;
        if (std::strcmp(option->keyword, "user") == 0) user = value;
    }
    // Only what is set, so that a line shows what the connection string said;
    // hostaddr too, for a text that names its servers by address alone.
    std::size_t used = 0;
    const char* const names[] = {"host", "hostaddr", "port", "dbname", "user"};
    const char* const values[] = {host, hostaddr, port, dbname, user};
    out[0] = '\0';
    for (int i = 0; i < 5 && used < size; ++i) {
        if (values[i][0] == '\0') continue;
        const int n = std::snprintf(out + used, size - used, "%s%s=%s", used == 0 ? "" : " ", names[i], values[i]);
        used = n < 0 ? size : used + static_cast<std::size_t>(n);
    }
    PQconninfoFree(options);
}

}  // namespace vorn

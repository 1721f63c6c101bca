// The home tests' own statements to the server, beside vorn's, and the hex
// that puts bytes into them.
#ifndef QUELT_TEST_HOME_SQL_H
#define QUELT_TEST_HOME_SQL_H

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstddef>
#include <string>

namespace homesupport {

// One statement over conninfo; its first value, or empty.
inline std::string Sql(const std::string& conninfo, const std::string& query) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    std::string value;
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult* result = PQexec(conn, query.c_str());
        EXPECT_TRUE(PQresultStatus(result) == PGRES_TUPLES_OK || PQresultStatus(result) == PGRES_COMMAND_OK)
            << query << ": " << PQresultErrorMessage(result);
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0) value = PQgetvalue(result, 0, 0);
        PQclear(result);
    } else {
        ADD_FAILURE() << PQerrorMessage(conn);
    }
    PQfinish(conn);
    return value;
}

inline std::string Hex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace homesupport

#endif

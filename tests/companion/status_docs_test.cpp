// The status tables of docs/companions.md against the lists they are kept
// from (vorn_status.h, tolq_status.h): each table holds its list's codes, in
// its order, each with its name and meaning, and nothing else. On a mismatch
// the message shows the table as it should read, ready to paste.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "tolq_status.h"
#include "vorn_status.h"

namespace {

struct Table {
    const char* heading;   // the table's heading in the document
    std::string expected;  // its rows as the list gives them
};

std::string Row(std::uint32_t value, const char* name, const char* meaning) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(value));
    return std::string("| `") + code + "` | `" + name + "` | " + meaning + " |\n";
}

#define STATUS_DOCS_ROW(name, value, text, meaning) +Row(value, #name, meaning)
const Table kTables[] = {
    {"### vorn", std::string() VORN_STATUS_LIST(STATUS_DOCS_ROW)},
    {"### tolq", std::string() TOLQ_STATUS_LIST(STATUS_DOCS_ROW)},
};
#undef STATUS_DOCS_ROW

void PrintTo(const Table& table, std::ostream* os) { *os << table.heading; }

// The rows of the table under heading in the section "## Status codes",
// without its head and separator lines; empty when there is none.
std::string DocumentedRows(const std::string& document, const std::string& heading) {
    std::istringstream lines(document);
    std::string line;
    const auto next = [&] {
        if (!std::getline(lines, line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    };
    while (next() && line != "## Status codes") {
    }
    while (next() && line != heading) {
        if (line.rfind("## ", 0) == 0) return std::string();
    }
    std::string rows;
    int tableLines = 0;
    while (next()) {
        if (line.rfind("|", 0) != 0) {
            if (tableLines > 0) break;
            continue;
        }
        if (++tableLines > 2) rows += line + "\n";
    }
    return rows;
}

class StatusDocs : public ::testing::TestWithParam<Table> {};

TEST_P(StatusDocs, TableHoldsEveryCodeOfTheListWithItsNameAndMeaning) {
    std::ifstream file(QUELT_COMPANIONS_DOC, std::ios::binary);
    ASSERT_TRUE(file) << QUELT_COMPANIONS_DOC;
    std::stringstream document;
    document << file.rdbuf();
    EXPECT_EQ(DocumentedRows(document.str(), GetParam().heading), GetParam().expected)
        << "docs/companions.md, under \"" << GetParam().heading << "\", should read:\n"
        << GetParam().expected;
}

INSTANTIATE_TEST_SUITE_P(Companions, StatusDocs, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.heading + 4); });

}  // namespace

// Every status that the documentation quotes with its text ("status 0x2007:
// the cipher text ...", in a code span or block, or "status 0x101F (`...`)"
// in prose) against the text that PlimStatusText or TolqStatusText gives for
// that code. A quoted line may go on with what quelt adds after the text, a
// file in parentheses. On a mismatch the message names the document, the
// code, and both texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tolq.h"
#include "vorn.h"

namespace {

struct Quote {
    std::uint32_t code;
    std::string text;  // as quoted, to the end of its span or line
};

std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The code blocks line by line; outside them every code span, and the prose
// form, with each run of white space (a line break too) made one space.
std::vector<Quote> QuotesIn(const std::string& document) {
    static const std::regex kCoded("status 0x([0-9A-Fa-f]{4}): ([^`]*)");
    static const std::regex kProse("status 0x([0-9A-Fa-f]{4}) \\(`([^`]*)`\\)");
    std::vector<Quote> quotes;
    const auto take = [&quotes](const std::string& text, const std::regex& form) {
        for (std::sregex_iterator it(text.begin(), text.end(), form), end; it != end; ++it)
            quotes.push_back({static_cast<std::uint32_t>(std::stoul((*it)[1].str(), nullptr, 16)), (*it)[2].str()});
    };
    std::istringstream lines(document);
    std::string line;
    std::string prose;
    bool inBlock = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find("```") != std::string::npos) {
            inBlock = !inBlock;
            continue;
        }
        if (inBlock) {
            take(line, kCoded);
        } else {
            prose += line + " ";
        }
    }
    prose = std::regex_replace(prose, std::regex("\\s+"), " ");
    static const std::regex kSpan("`([^`]*)`");
    for (std::sregex_iterator it(prose.begin(), prose.end(), kSpan), end; it != end; ++it) take((*it)[1].str(), kCoded);
    take(prose, kProse);
    return quotes;
}

const char* CodeText(std::uint32_t code) {
    return (code & 0xF000u) == 0x2000u ? TolqStatusText(code) : PlimStatusText(code);
}

// The text itself, or the text and what quelt adds after it: " (key file ...)".
bool Matches(const std::string& quoted, const std::string& text) {
    if (quoted == text) return true;
    return quoted.compare(0, text.size(), text) == 0 && quoted.compare(text.size(), 2, " (") == 0 &&
           quoted.back() == ')';
}

std::vector<std::filesystem::path> Documents() {
    const std::filesystem::path root(QUELT_SOURCE_ROOT);
    std::vector<std::filesystem::path> documents{root / "README.md"};
    for (const auto& entry : std::filesystem::directory_iterator(root / "docs"))
        if (entry.path().extension() == ".md") documents.push_back(entry.path());
    return documents;
}

TEST(QuotedStatus, EveryQuotedStatusTextIsTheOneTheCodeGives) {
    std::size_t seen = 0;
    for (const std::filesystem::path& document : Documents()) {
        for (const Quote& quote : QuotesIn(ReadWhole(document))) {
            ++seen;
            const std::string text = CodeText(quote.code);
            EXPECT_TRUE(Matches(quote.text, text))
                << document.filename().string() << " quotes status 0x" << std::hex << std::uppercase << quote.code
                << " as\n  " << quote.text << "\nbut the code gives\n  " << text;
        }
    }
    EXPECT_GT(seen, 0u) << "no quoted status found: the documents moved, or the forms read here changed";
}

// The reader itself, on the forms the documents use and one it must catch.
TEST(QuotedStatus, TheReaderFindsEachFormAndCatchesADifferentText) {
    const std::string document =
        "```\nquelt decrypt: decryption refused: status 0x2007: the cipher text was changed, or made with another key\n"
        "```\nA store fails with status 0x101F (`the key store's custody does\n  not meet the custody policy in "
        "force`), and `quelt drop: status 0x101C: the active key cannot be dropped`.\n";
    const std::vector<Quote> quotes = QuotesIn(document);
    ASSERT_EQ(quotes.size(), 3u);
    EXPECT_FALSE(Matches(quotes[0].text, CodeText(quotes[0].code))) << "the comma that 0x2007's text lacks";
    EXPECT_TRUE(Matches(quotes[1].text, CodeText(quotes[1].code))) << quotes[1].text;
    EXPECT_TRUE(Matches(quotes[2].text, CodeText(quotes[2].code))) << quotes[2].text;
}

}  // namespace

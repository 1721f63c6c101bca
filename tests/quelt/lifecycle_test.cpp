// The key lifecycle through quelt: status lists every key (also as JSON),
// rotate --every keeps a policy, reencrypt moves texts to the active key,
// drop takes keys out for good only with --yes, and retire is its old name.
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "craft_store.h"
#include "quelt_fixture.h"
#include "temp_dir.h"
#include "tolq.h"
#include "vorn.h"

namespace quelt::test {
namespace {

using Json = nlohmann::json;

// Builds a ring of three keys by running the commands themselves, then checks what each lifecycle
// command prints, which exit code it gives and which texts still open afterwards. The fixture
// keeps every Base64 text beside its plain text, and ExpectReadable decrypts them all to show
// which keys are really gone. Tests that must change nothing compare the store file byte for byte
// with a copy read before. The last test uses a hand-made store instead, for times and periods
// that real runs cannot produce. The pattern here is the one fixed-width UTC form, which is why
// times can be compared as strings.
const std::regex kUtcTime(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");

// A ring of three keys, each with a text made under it: key 1 and key 2 retired, key 3 active.
class QueltLifecycleTest : public QueltTest {
protected:
    // The first encryption makes the store with key 1, and a rotation comes before each later text
    // but not before the first: two rotations for three texts, so text i + 1 lies under key i + 1.
    // A failed ASSERT in here makes GoogleTest skip the test body.
    void SetUp() override {
        QueltTest::SetUp();
        for (const char* plain : {"under key one", "under key two", "under key three"}) {
            if (!texts_.empty()) {
                ASSERT_EQ(Quelt({"rotate"}).exitCode, 0);
            }
            texts_.push_back(Encrypt(plain));
            plains_.push_back(plain);
        }
    }

    RunResult Decrypt(const std::string& base64) const { return Quelt({"decrypt"}, base64); }

    // Parsing with exceptions off turns bad output into a discarded value, so callers fail on
    // their own checks and not on a thrown exception.
    Json StatusJson() const {
        RunResult r = Quelt({"status", "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Json::parse(r.out, nullptr, false);
    }

    std::vector<std::uint32_t> KeyIds() const {
        std::vector<std::uint32_t> ids;
        // The parsed document is held in a local because the loop below walks a reference into it;
        // looping over a temporary's member would leave that reference dangling.
        const Json status = StatusJson();
        for (const Json& key : status["keys"]) ids.push_back(key["id"].get<std::uint32_t>());
        return ids;
    }

    // Every text of the fixture decrypts to its plain text, or is refused as under a dropped key.
    void ExpectReadable(const std::vector<bool>& readable) const {
        // The caller's list needs one entry for each text, in the order of the keys: {false, true,
        // true} means that only key 1 is gone.
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            RunResult r = Decrypt(texts_[i]);
            if (readable[i]) {
                EXPECT_EQ(r.exitCode, 0) << "text " << i + 1 << ": " << r.err;
                EXPECT_EQ(r.out, plains_[i] + "\n");
            } else {
                EXPECT_EQ(r.exitCode, 4) << "text " << i + 1;
                EXPECT_EQ(r.out, "");
                // The number is spelled out while the words come from the library, so a changed
                // code fails here but a reworded status text does not.
                EXPECT_EQ(WithoutEnding(r.err), std::string("quelt decrypt: decryption refused: status 0x200B: ") +
                                                    TolqStatusText(TOLQ_E_KEY_DROPPED));
            }
        }
    }

    // Base64 without a line end; tests add the endings they need. The entry at index i belongs to
    // key i + 1 and to the plain text at the same index in plains_.
    std::vector<std::string> texts_;
    std::vector<std::string> plains_;
};

TEST_F(QueltLifecycleTest, StatusListsEveryKeyAndItsJsonHoldsTheSameButNoKeyBytes) {
    RunResult text = Quelt({"status"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("keys:         3\nactive key:   3, created "), std::string::npos) << text.out;
    // Cutting from the rotation line to the end lets the pattern below match the whole rest, so an
    // extra or missing key line fails.
    const std::string tail = text.out.substr(text.out.find("rotation:"));
    const std::regex lines(
        "rotation:     off\n"
        "key 1:        retired, created (\\S+), retired (\\S+)\n"
        "key 2:        retired, created (\\S+), retired (\\S+)\n"
        "key 3:        active, created (\\S+)\n");
    // The match holds iterators into tail, so tail must stay alive and unchanged while shown is
    // read. Its groups run created, retired, created, retired, created: for index i, created is
    // group 1 + 2 * i, which gives 1, 3 and 5.
    std::smatch shown;
    ASSERT_TRUE(std::regex_match(tail, shown, lines)) << tail;

    RunResult raw = Quelt({"status", "--json"});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    // The first newline being the last character proves that there is exactly one line.
    ASSERT_EQ(raw.out.find('\n'), raw.out.size() - 1) << "one line: " << raw.out;
    const Json status = Json::parse(raw.out, nullptr, false);
    ASSERT_TRUE(status.is_object()) << raw.out;
    EXPECT_EQ(status["key_store"], PrimaryPath());
    EXPECT_EQ(status["backup"], BackupPath());
    EXPECT_EQ(status["custody"], "none");
    EXPECT_TRUE(status["generation"].is_number_unsigned());
    EXPECT_EQ(status["backup_matches"], true);
    EXPECT_TRUE(status["rotation_period_seconds"].is_null());
    EXPECT_EQ(status["active_key"], 3);
    ASSERT_EQ(status["keys"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& key = status["keys"][i];
        EXPECT_EQ(key.size(), 4u) << key.dump();  // id, state, created, retired: nothing else
        EXPECT_EQ(key["id"], i + 1);
        EXPECT_EQ(key["state"], i < 2 ? "retired" : "active");
        const std::string created = key["created"];
        EXPECT_TRUE(std::regex_match(created, kUtcTime)) << created;
        EXPECT_EQ(created, shown[1 + 2 * i].str()) << "the lines and the JSON agree";
        if (i < 2) {
            const std::string retired = key["retired"];
            EXPECT_EQ(retired, shown[2 + 2 * i].str());
            // Equal times are allowed, since a key can be made and retired within the same second.
            EXPECT_GE(retired, created);
        } else {
            EXPECT_TRUE(key["retired"].is_null());
        }
    }
    // A key would show as 64 hex digits or 44 characters of Base64, in a field or in a text.
    const std::regex keyLike("[0-9A-Fa-f]{64}|[A-Za-z0-9+/]{43}=");
    // The lengths follow from 32-byte keys: two hex digits a byte make 64, and ten full Base64
    // groups plus two bytes over make 43 characters and one '='.
    EXPECT_FALSE(std::regex_search(raw.out, keyLike)) << raw.out;
    EXPECT_FALSE(std::regex_search(text.out, keyLike)) << text.out;
}

TEST_F(QueltLifecycleTest, RotateEveryStoresThePolicyAndMakesNoKey) {
    struct Policy {
        const char* every;
        const char* text;
        std::int64_t seconds;  // 0: off, null in JSON
    };
    // The cases take both ends of the accepted range, the singular "1 day" and switching off.
    // 36500 days are 3153600000 seconds, more than a 32-bit int holds, hence the LL.
    for (const Policy& p : {Policy{"30", "every 30 days", 30 * 86400}, Policy{"1", "every 1 day", 86400},
                            Policy{"36500", "every 36500 days", 36500LL * 86400}, Policy{"off", "off", 0}}) {
        RunResult r = Quelt({"rotate", "--every", p.every});
        ASSERT_EQ(r.exitCode, 0) << p.every << ": " << r.err;
        EXPECT_EQ(r.out, std::string("rotation: ") + p.text + "\n");
        // The newlines on both sides make this a match of the whole line, so "every 1 day" cannot
        // pass inside a longer value.
        EXPECT_NE(Quelt({"status"}).out.find(std::string("\nrotation:     ") + p.text + "\n"), std::string::npos);
        const Json status = StatusJson();
        if (p.seconds == 0) {
            EXPECT_TRUE(status["rotation_period_seconds"].is_null()) << p.every;
        } else {
            EXPECT_EQ(status["rotation_period_seconds"], p.seconds) << p.every;
        }
        // Still key 3 and still three keys: storing a policy must not rotate by itself.
        EXPECT_EQ(status["active_key"], 3) << p.every;
        EXPECT_EQ(status["keys"].size(), 3u) << p.every;
    }

    // A period is set again because the loop above ended with "off"; a refused value that cleared
    // the policy would otherwise leave no trace.
    ASSERT_EQ(Quelt({"rotate", "--every", "7"}).exitCode, 0);
    const std::string store = ReadFile(PrimaryPath());
    // 0 and 36501 lie just outside the range, and the last value does not fit in 64 bits, so it
    // must be refused and not wrapped into something valid.
    for (const char* wrong : {"0", "36501", "-1", "1.5", "x", "30d", " 30", "OFF", "99999999999999999999"}) {
        RunResult r = Quelt({"rotate", "--every", wrong});
        EXPECT_EQ(r.exitCode, 2) << wrong;
        EXPECT_EQ(r.out, "") << wrong;
        EXPECT_TRUE(IsOneLine(r.err)) << wrong << ": " << r.err;
    }
    EXPECT_EQ(ReadFile(PrimaryPath()), store) << "a refused --every changed the store";
}

TEST_F(QueltLifecycleTest, ReencryptMovesEveryLineToTheActiveKeyInOrder) {
    // "\r\n" endings, blanks after a text, a text twice, empty lines (one of
    // blanks alone) and a last line without its newline.
    const std::string input = texts_[0] + "\n\n" + texts_[1] + " \t\r\n" + texts_[0] + "\n \t\n\n" + texts_[2];
    // The input has six newlines and a last text without one, which makes seven lines: text,
    // empty, text, text, blanks, empty, text.
    RunResult r = Quelt({"reencrypt"}, input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    // Only pieces that end in a newline are collected, so the count of seven below also shows that
    // the last line got the newline its input lacked.
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');

    // Once the retired keys are gone, the new lines must still open: they are under the active key.
    // Line N of the output is line N of the input, empty lines too.
    ASSERT_EQ(Quelt({"drop", "--retired-before", "2100-01-01", "--yes"}).exitCode, 0);
    // This confirms that keys 1 and 2 are gone before the new lines are read; without it, lines
    // still under an old key would open and the test would prove nothing.
    ExpectReadable({false, false, true});
    const std::vector<std::string> expected = {plains_[0], "", plains_[1], plains_[0], "", "", plains_[2]};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (expected[i].empty()) {
            EXPECT_EQ(lines[i], "") << i;
        } else {
            EXPECT_EQ(Decrypt(lines[i]).out, expected[i] + "\n") << i;
        }
    }
    EXPECT_NE(lines[0], lines[3]) << "each text gets a fresh nonce";

    // Empty input is no error here, unlike for encrypt: no lines in, no lines out.
    RunResult none = Quelt({"reencrypt"}, "");
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, "");
}

TEST_F(QueltLifecycleTest, ReencryptStopsAtTheFirstLineThatDoesNotDecrypt) {
    std::string changed = texts_[1];
    // One character in the middle is swapped for another of the Base64 alphabet, so the line
    // passes as Base64 and has to be refused by decryption itself, with a status.
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
    struct Stop {
        const char* name;
        std::string input;
        std::size_t line;  // the line that stops it
        std::string why;   // what its line says after "decryption refused: "
    };
    // Texts before the stopping line are texts_[0], then texts_[1], an order the check further
    // down relies on. A text of 960 bytes with 39 added is 999 bytes or 1332 characters, so 1336
    // is one group of four too long. The NUL is added as a counted string, as a literal would end
    // at it.
    const std::vector<Stop> stops = {
        {"changed text first", changed + "\n" + texts_[0] + "\n", 1, "status 0x"},
        {"not Base64", texts_[0] + "\n" + texts_[1] + "\n!!not base64!!\n" + texts_[2], 3,
         "the line is not Base64 text: character 1 ('!') is none of"},
        {"blank before a text", texts_[0] + "\n " + texts_[1] + "\n", 2,
         "the line is not Base64 text: character 1 (a space) is none of"},
        {"over-long last line", texts_[0] + "\n" + std::string(1336, 'A'), 2, "the Base64 text is longer than"},
        {"NUL byte", texts_[0] + "\n" + texts_[1].substr(0, 8) + std::string(1, '\0') + texts_[1].substr(8) + "\n", 2,
         "the line holds a NUL byte"},
    };
    for (const Stop& s : stops) {
        RunResult r = Quelt({"reencrypt"}, s.input);
        EXPECT_EQ(r.exitCode, 4) << s.name;
        EXPECT_TRUE(IsOneLine(r.err)) << s.name << ": " << r.err;
        // Searching backwards from position 0 can match only at the start, so this is a test of
        // the prefix; the wording after it is left open.
        EXPECT_EQ(r.err.rfind("quelt reencrypt: line " + std::to_string(s.line) + ": decryption refused: " + s.why, 0),
                  0u)
            << s.name << ": " << r.err;
        // The lines before it are printed, each under the active key; nothing for it.
        std::size_t printed = 0;
        // printed is both the count and the index of the expected plain text, which works because
        // good lines come in the order of texts_.
        for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1, ++printed)
            EXPECT_EQ(Decrypt(r.out.substr(at, end - at)).out, plains_[printed] + "\n") << s.name;
        // The exact count also catches output for good lines after the stop, as in the first case,
        // where a valid text follows the changed one and nothing may be printed.
        EXPECT_EQ(printed, s.line - 1) << s.name << ": " << r.out;
    }
}

struct Preview {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::uint32_t> listed;
    // Pasted into a regular expression as it is, so it must hold no characters that are special
    // there.
    const char* cost;
    std::string keys;  // "this key" or "these keys"
};

// GoogleTest finds this by the type's namespace and shows the case name in its messages in place
// of a dump of the struct.
void PrintTo(const Preview& c, std::ostream* os) { *os << c.name; }

class QueltDropPreviewTest : public QueltLifecycleTest, public ::testing::WithParamInterface<Preview> {};

TEST_P(QueltDropPreviewTest, WithoutYesListsTheKeysAndDropsNothing) {
    // Both files are kept, as a preview that touched only the backup would otherwise go unseen.
    const std::string primary = ReadFile(PrimaryPath());
    const std::string backup = ReadFile(BackupPath());
    RunResult r = Quelt(GetParam().args);
    EXPECT_EQ(r.exitCode, 0);
    std::string expected;
    // Ids are fixed but times vary from run to run, so times are matched as any run without
    // blanks. The whole output must match, so an extra key in the list fails.
    for (std::uint32_t id : GetParam().listed)
        expected += "would drop key " + std::to_string(id) + ": created \\S+, retired \\S+\n";
    expected += GetParam().cost;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << r.out;
    // The line names the command typed, --yes added.
    std::string typed = "quelt";
    // The fixture puts --store after the given words, so the expected hint is the words in their
    // order, then --store, then --yes.
    for (const std::string& word : GetParam().args) typed += " " + word;
    EXPECT_TRUE(IsOneLine(r.err)) << r.err;
    EXPECT_EQ(WithoutEnding(r.err), "quelt " + GetParam().args[0] + ": nothing was dropped: to drop " +
                                        GetParam().keys + ", run: " + typed + " --store " + store_ + " --yes");

    EXPECT_EQ(ReadFile(PrimaryPath()), primary);
    EXPECT_EQ(ReadFile(BackupPath()), backup);
    ExpectReadable({true, true, true});
}

// A bare day and its midnight written out must choose the same keys. Key 3 is in no list, since an
// active key has no retirement time. GoogleTest builds test names from the case names, so those
// must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    RetireAndDrop, QueltDropPreviewTest,
    ::testing::Values(Preview{"RetiredBeforeADay", {"drop", "--retired-before", "2100-01-01"}, {1, 2},
                              "every text under these keys becomes unreadable for good\n", "these keys"},
                      Preview{"RetiredBeforeATime", {"drop", "--retired-before", "2100-01-01T00:00:00Z"}, {1, 2},
                              "every text under these keys becomes unreadable for good\n", "these keys"},
                      Preview{"DropOne", {"drop", "--key", "2"}, {2},
                              "every text under this key becomes unreadable for good\n", "this key"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueltLifecycleTest, WithYesTheDroppedKeysTextsAreRefusedAndTheOthersStillOpen) {
    RunResult one = Quelt({"drop", "--key", "1", "--yes"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_TRUE(std::regex_match(one.out, std::regex("dropped key 1: created \\S+, retired \\S+\n"))) << one.out;
    EXPECT_EQ(one.err, "");
    ExpectReadable({false, true, true});
    EXPECT_EQ(KeyIds(), (std::vector<std::uint32_t>{2, 3}));

    // Dropping the same key twice succeeds, so a script can be run again; an id that was never in
    // the ring is refused with exit code 3 instead.
    RunResult again = Quelt({"drop", "--key", "1", "--yes"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "key 1 was dropped already; nothing to drop\n");
    RunResult reencrypt = Quelt({"reencrypt"}, texts_[0] + "\n");
    EXPECT_EQ(reencrypt.exitCode, 4);
    EXPECT_NE(reencrypt.err.find("line 1: decryption refused: status 0x200B: "), std::string::npos) << reencrypt.err;

    // The cut would take key 1 as well, but that one is gone already, so exactly one line for key
    // 2 is expected.
    RunResult retired = Quelt({"drop", "--retired-before", "2100-01-01", "--yes"});
    ASSERT_EQ(retired.exitCode, 0) << retired.err;
    EXPECT_TRUE(std::regex_match(retired.out, std::regex("dropped key 2: created \\S+, retired \\S+\n")))
        << retired.out;
    ExpectReadable({false, false, true});
    EXPECT_EQ(KeyIds(), (std::vector<std::uint32_t>{3}));

    // No retired key is left, so an early and a late cut give the same answer, and the message
    // shows the day as the midnight it stands for.
    for (const char* before : {"2100-01-01", "2000-01-01"}) {
        RunResult none = Quelt({"drop", "--retired-before", before, "--yes"});
        EXPECT_EQ(none.exitCode, 0) << none.err;
        EXPECT_EQ(none.out, std::string("no key was retired before ") + before + "T00:00:00Z; nothing to drop\n");
    }
}

// retire, the old name of drop --retired-before, still drops, and says first
// that it is deprecated and what to type instead; its hints name the new form.
TEST_F(QueltLifecycleTest, RetireIsADeprecatedNameOfDropRetiredBefore) {
    // Left open after the store path: the first run closes the quote itself, and the second cannot
    // use this text, because there --yes stands before --store.
    const std::string instead = "quelt retire: warning: 'retire' is deprecated, since it drops keys for good: run "
                                "'quelt drop --retired-before 2100-01-01 --store " + store_;
    RunResult shown = Quelt({"retire", "--before", "2100-01-01"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    // The warning goes to standard error, so standard output can be compared directly with that of
    // the new form. Without --yes neither run drops anything, so the order of the two does not
    // matter.
    EXPECT_EQ(shown.out, Quelt({"drop", "--retired-before", "2100-01-01"}).out);
    EXPECT_EQ(ErrorLines(shown), instead + "' instead\nquelt retire: nothing was dropped: to drop these keys, run: "
                                           "quelt drop --retired-before 2100-01-01 --store " + store_ + " --yes\n");
    ExpectReadable({true, true, true});

    // The form with '=' must come back with '=' in the advice, and --yes must be kept, so that the
    // advised command does the same as the one typed.
    RunResult dropped = Quelt({"retire", "--before=2100-01-01", "--yes"});
    ASSERT_EQ(dropped.exitCode, 0) << dropped.err;
    EXPECT_EQ(ErrorLines(dropped), "quelt retire: warning: 'retire' is deprecated, since it drops keys for good: run "
                                   "'quelt drop --retired-before=2100-01-01 --yes --store " + store_ + "' instead\n");
    ExpectReadable({false, false, true});
}

TEST_F(QueltLifecycleTest, RefusedDropsChangeNothing) {
    struct Refused {
        std::vector<std::string> args;
        int exitCode;
        // When empty, the test asks only that something was written to standard error.
        std::string err;  // the whole line without its ending, when the test knows it
    };
    const std::string active = std::string("quelt drop: key 3 cannot be dropped: status 0x101C: ") +
                               PlimStatusText(VORN_E_ACTIVE_KEY);
    // Exit code 3 stands for a key the ring will not give up or does not hold, 2 for a wrong
    // command line. The active key is refused without --yes too, so no preview promises a drop
    // that would fail. 2026-02-30 has the right shape but is no day of the calendar.
    const std::vector<Refused> refused = {
        {{"drop", "--key", "3", "--yes"}, 3, active},
        {{"drop", "--key", "3"}, 3, active},
        {{"drop", "--key", "99", "--yes"}, 3,
         std::string("quelt drop: key 99 is not in the key ring: status 0x100E: ") +
             PlimStatusText(VORN_E_UNKNOWN_KEY)},
        {{"drop", "--key", "0", "--yes"}, 2, ""},
        {{"drop", "--yes"}, 2, ""},
        {{"retire", "--yes"}, 2, ""},
        {{"drop", "--retired-before", "2026-02-30", "--yes"}, 2,
         "quelt drop: --retired-before takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC), not '2026-02-30'"},
        {{"drop", "--retired-before", "2100-01-01 00:00", "--yes"}, 2, ""},
    };
    const std::string primary = ReadFile(PrimaryPath());
    for (const Refused& c : refused) {
        RunResult r = Quelt(c.args);
        // Reads a second word, so every case above needs at least two.
        const std::string shown = c.args[0] + " " + c.args[1];
        EXPECT_EQ(r.exitCode, c.exitCode) << shown << ": " << r.err;
        EXPECT_EQ(r.out, "") << shown;
        if (!c.err.empty()) {
            EXPECT_TRUE(IsOneLine(r.err)) << shown;
            EXPECT_EQ(WithoutEnding(r.err), c.err) << shown;
        } else {
            EXPECT_FALSE(r.err.empty()) << shown;
        }
    }
    // Compared once after all cases; any one of them that changed the store would show here.
    EXPECT_EQ(ReadFile(PrimaryPath()), primary);
    ExpectReadable({true, true, true});
}

// Times that rotations cannot make quickly: a key retired when no such time
// was kept, retirements years apart, a period that is no whole number of days.
TEST_F(QueltTest, KeysOfACraftedStoreAreShownAndRetiredByTheirTimes) {
    // Each entry is an id, its creation time and its retirement time in Unix seconds. A retirement
    // time of 0 shows as unknown for key 1, while key 5 is the active one. The period of 360000000
    // seconds is no whole number of days, so it has to be shown as 100000 hours. Id 4 is left out
    // on purpose for the checks at the end.
    const std::vector<unsigned char> crafted = testsupport::CraftLifecycleStore(
        {{1, 1000000000, 0}, {2, 1700000000, 1750000000}, {3, 1760000000, 1780000000}, {5, 1790000000, 0}}, 9,
        100000LL * 3600, 5);
    ASSERT_TRUE(testsupport::MakeDirectory(store_));
    WriteOwnerOnlyFile(PrimaryPath(), std::string(crafted.begin(), crafted.end()));
    // The backup gets the same bytes, so the two copies agree from the start.
    WriteOwnerOnlyFile(BackupPath(), std::string(crafted.begin(), crafted.end()));

    RunResult status = Quelt({"status"});
    ASSERT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("\nrotation:     every 100000 hours\n"
                              "key 1:        retired, created 2001-09-09T01:46:40Z, retired unknown\n"
                              "key 2:        retired, created 2023-11-14T22:13:20Z, retired 2025-06-15T15:06:40Z\n"
                              "key 3:        retired, created 2025-10-09T08:53:20Z, retired 2026-05-28T20:26:40Z\n"
                              "key 5:        active, created 2026-09-21T14:13:20Z\n"),
              std::string::npos)
        << status.out;
    const Json json = Json::parse(Quelt({"status", "--json"}).out, nullptr, false);
    EXPECT_EQ(json["rotation_period_seconds"], 360000000);
    EXPECT_TRUE(json["keys"][0]["retired"].is_null()) << "an unknown retirement time is null";
    // A position in the list is not an id: the fourth entry is key 5, as there is no key 4.
    EXPECT_EQ(json["keys"][3]["id"], 5);

    // Retired exactly at the cut is not before it; the key of unknown time is only named.
    // The hint keeps the --store it needs.
    const std::string kept =
        "kept key 1: its retirement time is unknown; 'quelt drop --key 1 --store " + store_ + "' drops it\n";
    const std::string key2 = "key 2: created 2023-11-14T22:13:20Z, retired 2025-06-15T15:06:40Z\n";
    // The cut is the very second key 3 was retired, so only key 2 is listed.
    RunResult shown = Quelt({"drop", "--retired-before", "2026-05-28T20:26:40Z"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.out, "would drop " + key2 + "every text under this key becomes unreadable for good\n" + kept);
    // A day means its midnight, and key 2 was retired at 15:06:40 that day, so it is not before
    // the cut.
    RunResult none = Quelt({"drop", "--retired-before", "2025-06-15"});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, "no key was retired before 2025-06-15T00:00:00Z; nothing to drop\n" + kept);

    // One second later than the preview's cut, which is just enough to take key 3 along with key
    // 2.
    RunResult retired = Quelt({"drop", "--retired-before", "2026-05-28T20:26:41Z", "--yes"});
    ASSERT_EQ(retired.exitCode, 0) << retired.err;
    EXPECT_EQ(retired.out,
              "dropped " + key2 + "dropped key 3: created 2025-10-09T08:53:20Z, retired 2026-05-28T20:26:40Z\n" + kept);
    // A key of unknown retirement time can still be dropped by its id; only the cut by time leaves
    // it alone.
    RunResult dropped = Quelt({"drop", "--key", "1", "--yes"});
    ASSERT_EQ(dropped.exitCode, 0) << dropped.err;
    EXPECT_EQ(dropped.out, "dropped key 1: created 2001-09-09T01:46:40Z, retired unknown\n");
    // An id that was never given out stays unknown, one that was is dropped already.
    EXPECT_EQ(Quelt({"drop", "--key", "4"}).exitCode, 0);
    // 4 lies below the highest id in the ring, so it counts as dropped already and gives 0; 6 lies
    // above it and is refused.
    EXPECT_EQ(Quelt({"drop", "--key", "6"}).exitCode, 3);
    const Json after = Json::parse(Quelt({"status", "--json"}).out, nullptr, false);
    ASSERT_EQ(after["keys"].size(), 1u);
    // The active key alone is left after every drop.
    EXPECT_EQ(after["keys"][0]["id"], 5);
}

}  // namespace
}  // namespace quelt::test

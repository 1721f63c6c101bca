// A key ring's home in PostgreSQL against a real server (pg_server.sh, a
// CTest fixture). Each host is a process of its own with its own folder,
// most of them forked children; they share one table, each test under a ring
// name of its own. Statements are counted at the server: its log holds one
// "execute" line per statement of vorn's (the tests' own are "statement").
#include <libpq-fe.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "craft_store.h"
#include "file_call_kills_posix.h"
#include "home_sql.h"
#include "vorn_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes_t = std::vector<unsigned char>;

const std::string kPgDir = QUELT_PG_DIR;

std::string Home() { return "host=" + kPgDir + "/sock dbname=postgres user=quelt"; }

void Server(const char* action) {
    const std::string command = std::string("sh ") + QUELT_PG_SCRIPT + " " + action + " " + kPgDir;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The statements vorn has sent the server so far.
int Statements() {
    std::ifstream log(kPgDir + "/server.log");
    int count = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("execute <unnamed>") != std::string::npos) ++count;
    }
    return count;
}

// One statement of the test's own; its first value, or empty.
std::string Sql(const std::string& query) { return homesupport::Sql(Home(), query); }

using homesupport::Hex;
using testsupport::InChild;
using testsupport::KillAtEveryFileCall;

class HomeTest : public VornTest {
public:
    const std::string& RingName() const { return ring_; }
    std::string Row(const std::string& column) const {
        return Sql("SELECT " + column + " FROM quelt_ring_v1 WHERE ring_name = '" + ring_ + "'");
    }

protected:
    void SetUp() override {
        VornTest::SetUp();
        ring_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : ring_) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        const std::string keyFile = dir_ + "/custody.key";
        Bytes_t key(32);
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
        testsupport::WriteFileBytes(keyFile, key);
        ::chmod(keyFile.c_str(), 0600);
        custody_ = "file:" + keyFile;
        Sql("CREATE TABLE IF NOT EXISTS quelt_ring_v1 (ring_name text PRIMARY KEY, ring_id bytea NOT NULL, "
            "generation bigint NOT NULL, store bytea NOT NULL, updated timestamptz NOT NULL DEFAULT now())");
        Sql("DELETE FROM quelt_ring_v1 WHERE ring_name LIKE '" + ring_ + "%'");
        Join(ring_);
    }

    void TearDown() override {
        VornTest::TearDown();
        PlimSetCreationHomeEx(nullptr, nullptr);
        PlimSetCreationCustodyEx(nullptr);
    }

    void Join(const std::string& ringName) {
        ASSERT_EQ(PlimSetCreationCustodyEx(custody_.c_str()), VORN_OK);
        ASSERT_EQ(PlimSetCreationHomeEx(Home().c_str(), ringName.c_str()), VORN_OK);
    }

    // The store of host n: a folder of its own, as on another machine.
    uint32_t InitHost(int n) {
        const std::string folder = dir_ + "/host" + std::to_string(n);
        fs::create_directories(folder);
        return InitWith(folder + "/keys.vks", folder + "/keys.vks.bak");
    }

    static uint32_t Rotate() {
        uint32_t id = 0;
        return PlimRotateKeyEx(&id);
    }

    std::string ring_;
    std::string custody_;
};

TEST_F(HomeTest, HomesThatWouldPutAKeyOrAPasswordInTheClearAreRefused) {
    // Every keyword whose value libpq keeps secret, in each form libpq reads;
    // the line names the keyword and never its value. An empty value is
    // refused too: it may follow one that holds the secret, which the stored
    // text would keep though libpq reads only the last.
    const struct {
        std::string home;
        uint32_t status;
        const char* logged;  // in the refusal's line
    } cases[] = {
        {Home() + " password=hunter2", VORN_E_HOME_PASSWORD, "holds a password"},
        {"postgresql://quelt:hunter2@localhost/postgres", VORN_E_HOME_PASSWORD, "holds a password"},
        {"postgresql://localhost/postgres?password=hunter2", VORN_E_HOME_PASSWORD, "holds a password"},
        {Home() + " password=", VORN_E_HOME_PASSWORD, "holds a password"},
        // An empty password in the URI's user part is no value at all for libpq.
        {"postgresql://quelt:@localhost/postgres", VORN_OK, nullptr},
        {"postgresql://quelt:hunter2@localhost/postgres?password=", VORN_E_HOME_PASSWORD, "holds a password"},
        {Home() + " sslpassword=hunter2", VORN_E_HOME_PASSWORD, "sets sslpassword"},
        {Home() + " sslpassword='hunter2'", VORN_E_HOME_PASSWORD, "sets sslpassword"},
        {"postgresql://localhost/postgres?sslmode=require&sslpassword=hunter2", VORN_E_HOME_PASSWORD,
         "sets sslpassword"},
        {"postgresql://localhost/postgres?ssl%70assword=hunter2", VORN_E_HOME_PASSWORD, "sets sslpassword"},
        {Home() + " sslpassword=hunter2 sslpassword=", VORN_E_HOME_PASSWORD, "sets sslpassword"},
        {Home() + " sslpassword=", VORN_E_HOME_PASSWORD, "sets sslpassword"},
        // Paths, not secrets.
        {Home() + " sslkey=/k/client.key passfile=/k/pgpass sslcert=/k/client.crt", VORN_OK, nullptr},
        {"postgresql://quelt@localhost/postgres?sslkey=/k/client.key", VORN_OK, nullptr},
    };
    for (const auto& c : cases) {
        testsupport::ResetCounts();
        EXPECT_EQ(PlimSetCreationHomeEx(c.home.c_str(), "r"), c.status) << c.home;
        bool named = c.logged == nullptr;
        for (const std::string& line : testsupport::LogMessages()) {
            EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
            if (c.logged != nullptr && line.find(c.logged) != std::string::npos) named = true;
        }
        EXPECT_TRUE(named) << c.home << ": no line says \"" << c.logged << "\"";
    }
    EXPECT_EQ(PlimSetCreationHomeEx(Home().c_str(), "bad name"), VORN_E_BAD_ARGUMENT);
    EXPECT_EQ(PlimSetCreationHomeEx(Home().c_str(), "r;refresh=-1"), VORN_E_BAD_ARGUMENT);
    EXPECT_EQ(PlimSetCreationHomeEx("host='unclosed", "r"), VORN_E_BAD_ARGUMENT);
    // A plain store with a home: the row would hold the keys in the clear.
    ASSERT_EQ(PlimSetCreationCustodyEx(nullptr), VORN_OK);
    ASSERT_EQ(PlimSetCreationHomeEx(Home().c_str(), ring_.c_str()), VORN_OK);
    EXPECT_EQ(Init(), VORN_E_HOME_NEEDS_CUSTODY);
    EXPECT_FALSE(fs::exists(primary_));
    EXPECT_EQ(Sql("SELECT count(*) FROM quelt_ring_v1" + std::string(" WHERE ring_name = '") + ring_ + "'"), "0");
    // Nor may a store with a home be moved to none.
    Join(ring_);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(PlimRewrapEx("none"), VORN_E_HOME_NEEDS_CUSTODY);
}

TEST_F(HomeTest, HostsStartingTogetherOnAnEmptyTableEndWithOneRingAndOneKey) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    constexpr int kHosts = 6;
    std::vector<pid_t> children;
    for (int n = 0; n < kHosts; ++n) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[1]);
            char go = 0;
            if (::read(ready[0], &go, 1) < 0) ::_exit(9);  // all start at the close
            if (InitHost(n) != VORN_OK) ::_exit(1);
            testsupport::WriteFileBytes(dir_ + "/cipher" + std::to_string(n), Encrypt("host " + std::to_string(n)));
            ::_exit(Info().keyCount == 1 ? 0 : 2);
        }
        children.push_back(pid);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(Row("generation"), "1");
    ASSERT_EQ(InitHost(kHosts), VORN_OK);
    EXPECT_EQ(Info().keyCount, 1u);
    for (int n = 0; n < kHosts; ++n) {
        EXPECT_EQ(Decrypt(Bytes(dir_ + "/cipher" + std::to_string(n))), "host " + std::to_string(n));
    }
}

TEST_F(HomeTest, TheRowHoldsTheSealedCopyAndNoKeyBytes) {
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(Rotate(), VORN_OK);
    const std::string row = Row("encode(store, 'hex')");
    EXPECT_EQ(row, Hex(Bytes(primary_).data(), Bytes(primary_).size()));
    for (uint32_t id = 1; id <= 2; ++id) {
        unsigned char key[VORN_KEY_BYTES];
        ASSERT_EQ(PlimGetKeyEx(id, key), VORN_OK);
        EXPECT_EQ(row.find(Hex(key, 8)), std::string::npos) << "key " << id << " lies in the row";
    }
    PlimHomeInfo info{};
    ASSERT_EQ(PlimGetHomeEx(&info), VORN_OK);
    EXPECT_EQ(info.rowGeneration, 2u);
    EXPECT_EQ(info.cacheGeneration, 2u);
    EXPECT_EQ(info.refreshSeconds, 5);
    EXPECT_EQ(std::string(info.ringName), ring_);
    EXPECT_NE(std::string(info.home).find("dbname=postgres"), std::string::npos);
}

TEST_F(HomeTest, ReadsStayLocalAndANewIdCostsOneQuery) {
    ASSERT_EQ(PlimSetCreationHomeEx(Home().c_str(), (ring_ + ";refresh=60").c_str()), VORN_OK);
    ASSERT_EQ(InitHost(0), VORN_OK);
    const Bytes_t mine = Encrypt("made here");
    // Another host rotates and encrypts under the new key.
    ASSERT_EQ(InChild([&] {
                  PlimFinalizeEx();
                  if (InitHost(1) != VORN_OK || Rotate() != VORN_OK) return 1;
                  testsupport::WriteFileBytes(dir_ + "/theirs", Encrypt("made there"));
                  return 0;
              }),
              0);
    int before = Statements();
    EXPECT_EQ(Decrypt(Bytes(dir_ + "/theirs")), "made there");
    EXPECT_EQ(Statements() - before, 1) << "the new id: one look at the row";
    // Forged ids above the highest, and the steady state: no query at all.
    Bytes_t forged = mine;
    before = Statements();
    for (uint32_t id = 10; id < 40; ++id) {
        std::memcpy(&forged[3], &id, sizeof id);
        EXPECT_NE(Decrypt(forged), "made here");
    }
    for (int i = 0; i < 50; ++i) ASSERT_EQ(Decrypt(Encrypt("steady " + std::to_string(i))), "steady " + std::to_string(i));
    EXPECT_EQ(Decrypt(mine), "made here");
    EXPECT_EQ(Statements() - before, 0);
}

TEST_F(HomeTest, ADropReachesAnotherHostWithinTheRefreshInterval) {
    ASSERT_EQ(PlimSetCreationHomeEx(Home().c_str(), (ring_ + ";refresh=1").c_str()), VORN_OK);
    ASSERT_EQ(InitHost(0), VORN_OK);
    const Bytes_t old = Encrypt("under key 1");
    ASSERT_EQ(InChild([&] {
                  PlimFinalizeEx();
                  const uint32_t id = 1;
                  return InitHost(1) == VORN_OK && Rotate() == VORN_OK && PlimDropKeysEx(&id, 1, nullptr) == VORN_OK
                             ? 0
                             : 1;
              }),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    Encrypt("the next encryption looks at the row");
    EXPECT_EQ(Decrypt(old), "status " + std::to_string(TOLQ_E_KEY_DROPPED));
    EXPECT_EQ(Info().keyCount, 1u) << "the cache dropped it too";
}

TEST_F(HomeTest, TheServerAwayMakesNoKeyAndWritesWaitForIt) {
    ASSERT_EQ(Init(), VORN_OK);
    const Bytes_t text = Encrypt("before the outage");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    Server("down");
    EXPECT_EQ(Init(), VORN_OK) << "served from the cache";
    EXPECT_EQ(Decrypt(text), "before the outage");
    EXPECT_EQ(Rotate(), VORN_E_HOME_UNREACHABLE);
    EXPECT_EQ(PlimSetRotationPeriodEx(60), VORN_E_HOME_UNREACHABLE);
    EXPECT_EQ(Info().keyCount, 1u);
    EXPECT_EQ(InChild([&] { PlimFinalizeEx(); return InitHost(7) == VORN_E_HOME_UNREACHABLE ? 0 : 1; }), 0)
        << "no cache and no server: no ring";
    EXPECT_FALSE(fs::exists(dir_ + "/host7/keys.vks"));
    Server("up");
    ASSERT_EQ(Rotate(), VORN_OK) << "caught up once the server is back";
    EXPECT_EQ(Row("generation"), "2");
    EXPECT_EQ(Decrypt(text), "before the outage");
}

// What happens to a row between two runs of a host, and how push answers it.
struct RowCase {
    const char* name;
    std::function<void(HomeTest*, const std::string& older)> harm;
    uint32_t writeStatus;
    uint32_t pushed;
};

void PrintTo(const RowCase& row, std::ostream* out) { *out << row.name; }

class RowHarm : public HomeTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowHarm, IsRefusedTheCacheKeptAndPushPutsItBack) {
    ASSERT_EQ(Init(), VORN_OK);
    const std::string older = Row("encode(store, 'hex')");
    ASSERT_EQ(Rotate(), VORN_OK);
    const Bytes_t text = Encrypt("under key 2");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    GetParam().harm(this, older);
    const Bytes_t cache = Bytes(primary_);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Decrypt(text), "under key 2");
    EXPECT_EQ(Rotate(), GetParam().writeStatus);
    EXPECT_EQ(Info().keyCount, 2u);
    EXPECT_EQ(Bytes(primary_), cache) << "the cache is left as it is";
    uint32_t what = 99;
    ASSERT_EQ(PlimHomePushEx(&what), VORN_OK);
    EXPECT_EQ(what, GetParam().pushed);
    EXPECT_EQ(Row("generation"), "2");
    ASSERT_EQ(Rotate(), VORN_OK);
    EXPECT_EQ(Decrypt(text), "under key 2");
}

std::string Where(const HomeTest* test) { return " WHERE ring_name = '" + test->RingName() + "'"; }

INSTANTIATE_TEST_SUITE_P(
    Rows, RowHarm,
    ::testing::Values(
        RowCase{"Purged", [](HomeTest* t, const std::string&) { Sql("DELETE FROM quelt_ring_v1" + Where(t)); },
                VORN_E_HOME_MISSING, VORN_HOME_PUSH_CREATED},
        RowCase{"TableDropped", [](HomeTest*, const std::string&) { Sql("DROP TABLE quelt_ring_v1"); },
                VORN_E_HOME_MISSING, VORN_HOME_PUSH_CREATED},
        RowCase{"Older",
                [](HomeTest* t, const std::string& older) {
                    Sql("UPDATE quelt_ring_v1 SET generation = 1, store = decode('" + older + "', 'hex')" + Where(t));
                },
                VORN_E_HOME_OLDER, VORN_HOME_PUSH_REPLACED},
        RowCase{"Foreign",
                [](HomeTest* t, const std::string&) {
                    Sql("UPDATE quelt_ring_v1 SET ring_id = decode(repeat('ab', 16), 'hex'), generation = 9" +
                        Where(t));
                },
                VORN_E_HOME_FOREIGN, VORN_HOME_PUSH_REPLACED},
        RowCase{"Damaged",
                [](HomeTest* t, const std::string&) {
                    Sql("UPDATE quelt_ring_v1 SET generation = 3, store = overlay(store placing '\\x00'::bytea from "
                        "100)" + Where(t));
                },
                VORN_E_HOME_DAMAGED, VORN_HOME_PUSH_REPLACED},
        // Keys its writer knows, with our ring id, in the clear: never taken.
        RowCase{"PlainStoreOfOurRingId",
                [](HomeTest* t, const std::string&) {
                    Bytes_t plain = testsupport::CraftLifecycleStore({{1, 1, 0}}, 3, 0, 1);
                    const std::string id = t->Row("encode(ring_id, 'hex')");
                    for (size_t i = 0; i < 16; ++i) plain[16 + i] = static_cast<unsigned char>(std::stoi(id.substr(2 * i, 2), nullptr, 16));
                    testsupport::Reseal(&plain);
                    const std::string hex = Hex(plain.data(), plain.size());
                    Sql("UPDATE quelt_ring_v1 SET generation = 3, store = decode('" + hex + "', 'hex')" + Where(t));
                },
                VORN_E_HOME_DAMAGED, VORN_HOME_PUSH_REPLACED}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST_F(HomeTest, AKillAtAnyFileCallOfARotationLosesNoTextAndForksNoRing) {
    ASSERT_EQ(Init(), VORN_OK);
    const Bytes_t first = Encrypt("before the kills");
    const std::string ringId = Row("encode(ring_id, 'hex')");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const std::string childText = dir_ + "/child-cipher";
    const int kills = KillAtEveryFileCall(
        [&] { std::remove(childText.c_str()); },
        [&] {
            if (Init() != VORN_OK || Rotate() != VORN_OK) return 1;
            testsupport::WriteFileBytes(childText, Encrypt("under the child's key"));
            return 0;
        },
        [&](int at) {
            ASSERT_EQ(Init(), VORN_OK) << "killed at file call " << at;
            EXPECT_EQ(Decrypt(first), "before the kills") << at;
            Bytes_t child;
            if (testsupport::ReadFileBytes(childText, &child) && !child.empty()) {
                EXPECT_EQ(Decrypt(child), "under the child's key") << at;
            }
            EXPECT_EQ(std::to_string(Info().generation), Row("generation")) << "cache healed from the row, " << at;
            EXPECT_EQ(Row("encode(ring_id, 'hex')"), ringId);
            ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        });
    EXPECT_GE(kills, 8);
}

}  // namespace

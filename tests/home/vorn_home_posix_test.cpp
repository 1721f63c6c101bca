// A key ring's home in PostgreSQL against a real server (pg_server.sh, a
// CTest fixture). Each host is a process of its own with its own folder,
// most of them forked children; they share one table, each test under a ring
// name of its own. Statements are counted at the server: its log holds one
// "execute" line per statement of vorn's (the tests' own are "statement").
#include <libpq-fe.h>
#include <openssl/sha.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "craft_store.h"
#include "environment.h"
#include "file_call_kills_posix.h"
#include "home_sql.h"
#include "loopback_posix.h"
#include "softhsm_token.h"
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

// A folder at path of exactly mode.
std::string Folder(const std::string& path, mode_t mode) {
    fs::create_directory(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
}

using homesupport::Hex;
using testsupport::InChild;
using testsupport::KillAtEveryFileCall;

bool Logged(const std::string& text) {
    for (const std::string& line : testsupport::LogMessages()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

class HomeTest : public VornTest {
public:
    const std::string& RingName() const { return ring_; }
    std::string Row(const std::string& column) const {
        return Sql("SELECT " + column + " FROM public.quelt_ring_v1 WHERE ring_name = '" + ring_ + "'");
    }

    // The store of host n: a folder of its own, as on another machine.
    uint32_t InitHost(int n) {
        const std::string folder = dir_ + "/host" + std::to_string(n);
        fs::create_directories(folder);
        return InitWith(folder + "/keys.vks", folder + "/keys.vks.bak");
    }

    // Another key file on this machine, as a custody text.
    std::string OtherKeyFile() const {
        const std::string path = dir_ + "/other.key";
        Bytes_t key(32, 0x3C);
        testsupport::WriteFileBytes(path, key);
        ::chmod(path.c_str(), 0600);
        return "file:" + path;
    }

    // The row's store as it is, its clear header saying custody and generation
    // instead; what lies behind it no longer opens, but the custody is acted on first.
    void PutRowNaming(const std::string& custody, std::uint64_t generation, unsigned char kind = 2) const {
        const std::string hex = Row("encode(store, 'hex')");
        Bytes_t store;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            store.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        ASSERT_GT(store.size(), 100u);
        const std::size_t oldLength = store[34] | (store[35] << 8);
        Bytes_t out(store.begin(), store.begin() + 32);
        testsupport::PutLittle(out.data() + 8, generation);
        out.push_back(kind);  // 1 file, 2 pkcs11, 3 dpapi
        out.push_back(0);
        out.push_back(static_cast<unsigned char>(custody.size() & 0xFF));
        out.push_back(static_cast<unsigned char>(custody.size() >> 8));
        out.insert(out.end(), custody.begin(), custody.end());
        out.insert(out.end(), store.begin() + 36 + static_cast<std::ptrdiff_t>(oldLength), store.end() - 32);
        out.resize(out.size() + 32);
        testsupport::Reseal(&out);
        Sql("UPDATE quelt_ring_v1 SET generation = " + std::to_string(generation) + ", store = decode('" +
            Hex(out.data(), out.size()) + "', 'hex') WHERE ring_name = '" + ring_ + "'");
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
        Sql("CREATE TABLE IF NOT EXISTS public.quelt_ring_v1 (ring_name text PRIMARY KEY, ring_id bytea NOT NULL, "
            "generation bigint NOT NULL, store bytea NOT NULL, updated timestamptz NOT NULL DEFAULT now())");
        Sql("DELETE FROM public.quelt_ring_v1 WHERE ring_name LIKE '" + ring_ + "%'");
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

    static uint32_t Rotate() {
        uint32_t id = 0;
        return PlimRotateKeyEx(&id);
    }

    // Another session's transaction holding the ring's row (FOR UPDATE),
    // until the caller ends it with ROLLBACK and PQfinish.
    void HoldRow(PGconn** holder) const {
        *holder = PQconnectdb(Home().c_str());
        ASSERT_EQ(PQstatus(*holder), CONNECTION_OK) << PQerrorMessage(*holder);
        for (const std::string& statement : {std::string("BEGIN"), "SELECT 1 FROM public.quelt_ring_v1 WHERE ring_name = '" +
                                                                        RingName() + "' FOR UPDATE"}) {
            PGresult* result = PQexec(*holder, statement.c_str());
            ASSERT_TRUE(PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK)
                << statement << ": " << PQresultErrorMessage(result);
            PQclear(result);
        }
    }

    // The look at the row that a start from the cache leaves to the
    // background, made now and waited for, as quelt status does.
    static void LookNow() {
        PlimHomeInfo info{};
        ASSERT_EQ(PlimGetHomeEx(&info), VORN_OK);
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
    EXPECT_EQ(Sql("SELECT count(*) FROM public.quelt_ring_v1" + std::string(" WHERE ring_name = '") + ring_ + "'"), "0");
    // Nor may a store with a home be moved to none.
    Join(ring_);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(PlimRewrapEx("none"), VORN_E_HOME_NEEDS_CUSTODY);
}

// A role that may create schemas, and nothing on the ring's table, makes one
// named after the hosts' role, first on the default search_path, with a
// table of the ring's name: hosts go on with the real table, and no second
// ring is made, also when the home's options put that schema on the path.
class ForeignSchema {
public:
    ForeignSchema() {
        Drop();
        Sql("DO $$ BEGIN CREATE ROLE intruder LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
        Sql("GRANT CREATE ON DATABASE postgres TO intruder");
        const std::string asIntruder = "host=" + kPgDir + "/sock dbname=postgres user=intruder";
        homesupport::Sql(asIntruder, "CREATE SCHEMA quelt");
        homesupport::Sql(asIntruder, "CREATE TABLE quelt.quelt_ring_v1 (ring_name text PRIMARY KEY, ring_id bytea "
                                     "NOT NULL, generation bigint NOT NULL, store bytea NOT NULL, updated "
                                     "timestamptz NOT NULL DEFAULT now())");
        homesupport::Sql(asIntruder, "GRANT ALL ON quelt.quelt_ring_v1 TO PUBLIC");
    }
    ~ForeignSchema() { Drop(); }
    static std::string Rows() { return Sql("SELECT count(*) FROM quelt.quelt_ring_v1"); }

private:
    static void Drop() { Sql("DROP SCHEMA IF EXISTS quelt CASCADE"); }
};

TEST_F(HomeTest, ATableInASchemaOnTheSearchPathNeverStandsInForTheRing) {
    ASSERT_EQ(InitHost(0), VORN_OK);
    const std::string ringId = Row("encode(ring_id, 'hex')");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const ForeignSchema foreign;
    ASSERT_EQ(InitHost(0), VORN_OK);
    PlimHomeInfo info{};
    ASSERT_EQ(PlimGetHomeEx(&info), VORN_OK);
    EXPECT_EQ(info.rowStatus, VORN_OK) << "the row was taken for gone";
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    // The ring made before the schema, and one made after it under a home whose options name it.
    const struct {
        const char* name;
        std::string home;
        std::string ring;
    } homes[] = {{"the default path", Home(), ring_},
                 {"a path in the options", Home() + " options='-csearch_path=quelt'", ring_ + "_options"}};
    int n = 1;
    for (const auto& h : homes) {
        const std::string idOf = "SELECT encode(ring_id, 'hex') FROM public.quelt_ring_v1 WHERE ring_name = '" +
                                 h.ring + "'";
        ASSERT_EQ(PlimSetCreationHomeEx(h.home.c_str(), h.ring.c_str()), VORN_OK);
        ASSERT_EQ(InitHost(n++), VORN_OK) << h.name;
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        const std::string made = Sql(idOf);
        EXPECT_NE(made, "") << h.name << ": the ring is not in the real table";
        ASSERT_EQ(InitHost(n++), VORN_OK) << h.name;
        EXPECT_EQ(Sql(idOf), made) << h.name;
        EXPECT_EQ(ForeignSchema::Rows(), "0") << h.name;
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    }
}

// A stand-in for another user's server on a Unix socket: it takes one
// connection and closes it, and tells whether anyone came.
class FakeServer {
public:
    explicit FakeServer(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(path.size(), sizeof address.sun_path) << path;
        std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
        if (path[0] == '@') address.sun_path[0] = '\0';  // the abstract namespace
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0) << path << ": " << std::strerror(errno);
        EXPECT_EQ(::listen(fd_, 4), 0);
        accepting_ = std::thread([this] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client >= 0) {
                came_ = true;
                ::close(client);
            }
        });
    }
    ~FakeServer() { Came(); }
    bool Came() {
        if (accepting_.joinable()) {
            ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
            accepting_.join();
            ::close(fd_);
        }
        return came_;
    }

private:
    int fd_;
    std::atomic<bool> came_{false};
    std::thread accepting_;
};

// The socket folder of a home, made under base as each case says; the
// credentials libpq would offer reach a server there only when no one but
// root, the user and the server's own account can have put it there.
TEST_F(HomeTest, ASocketFolderAnotherUserCouldWriteIsRefusedBeforeAnyConnection) {
    constexpr uid_t kOther = 65534;  // nobody
    const struct {
        const char* name;
        std::function<std::string(const std::string& base)> make;  // gives the host= value
        bool refused;
        const char* why;
        bool root;  // needs root, to give a file to another user
        bool serverIsOther;  // the socket belongs to the other user, as the server's account
    } cases[] = {
        {"others may write the socket folder", [](const std::string& b) { return Folder(b + "/f", 0777); }, true,
         "others may write it", false, false},
        {"a sticky socket folder, as /tmp", [](const std::string& b) { return Folder(b + "/f", 01777); }, true,
         "others may write it", false, false},
        {"its group may write it", [](const std::string& b) { return Folder(b + "/f", 0775); }, true,
         "its group may write it", false, false},
        {"others may write a folder above",
         [](const std::string& b) { Folder(b + "/u", 0777); return Folder(b + "/u/f", 0755); }, true,
         "others may write it", false, false},
        {"a sticky folder above, as /tmp",
         [](const std::string& b) { Folder(b + "/u", 01777); return Folder(b + "/u/f", 0755); }, false, "", false,
         false},
        {"a link of ours into a folder others may write",
         [](const std::string& b) {
             Folder(b + "/w", 0777);
             Folder(b + "/w/f", 0755);
             fs::create_directory_symlink(b + "/w", b + "/l");
             return b + "/l/f";
         },
         true, "others may write it", false, false},
        {"a link of another user",
         [](const std::string& b) {
             Folder(b + "/f", 0755);
             fs::create_directory_symlink(b + "/f", b + "/l");
             EXPECT_EQ(::lchown((b + "/l").c_str(), kOther, kOther), 0);
             return b + "/l";
         },
         true, "a link whose owner", true, false},
        {"a folder of another user than the server's",
         [](const std::string& b) {
             const std::string f = Folder(b + "/f", 0755);
             EXPECT_EQ(::chown(f.c_str(), kOther, kOther), 0);
             return f;
         },
         true, "its owner is neither", true, false},
        {"the server's own folder, its group's too, as Debian's",
         [](const std::string& b) {
             const std::string f = Folder(b + "/f", 02775);
             EXPECT_EQ(::chown(f.c_str(), kOther, kOther), 0);
             EXPECT_EQ(::chmod(f.c_str(), 02775), 0);
             return f;
         },
         false, "", true, true},
        {"an abstract socket, which anyone may take",
         [](const std::string&) { return "@quelt-" + std::to_string(::getpid()); }, true, "abstract socket", false,
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.root && ::geteuid() != 0) continue;  // only root gives files to another user
        const std::string base = dir_ + "/" + std::to_string(n);
        fs::create_directory(base);
        const std::string host = c.make(base);
        const std::string socket = host + "/.s.PGSQL.5432";
        FakeServer fake(socket);
        if (c.serverIsOther) {
            EXPECT_EQ(::chown(socket.c_str(), kOther, kOther), 0);
        }
        testsupport::ResetCounts();
        const std::string home = "host=" + host + " port=5432 dbname=postgres user=quelt";
        ASSERT_EQ(PlimSetCreationHomeEx(home.c_str(), ring_.c_str()), VORN_OK);
        EXPECT_EQ(InitHost(n++), VORN_E_HOME_UNREACHABLE);
        EXPECT_EQ(fake.Came(), !c.refused) << (c.refused ? "the credentials went to the fake" : "never connected");
        bool logged = false;
        for (const std::string& line : testsupport::LogMessages()) {
            logged = logged || (line.find("refused before any connection") != std::string::npos &&
                                line.find(c.why) != std::string::npos);
        }
        EXPECT_EQ(logged, c.refused);
    }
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

// A first initialisation whose files fail (a full disk) commits the row
// only when one copy holds its ring, so that a failed init never leaves a
// row that no kept cache, and no kept custody key, goes with.
TEST_F(HomeTest, AFirstInitWhoseFilesFailCommitsTheRowOnlyWithACopyOfIt) {
    const struct {
        const char* name;
        void (*fail)(testsupport::Faults& faults, const std::string& folder);
        const char* rows;
        bool primary;
    } cases[] = {
        {"no file can be made", [](testsupport::Faults& f, const std::string&) { f.createErrno = ENOSPC; }, "0",
         false},
        {"the backup cannot be written",
         [](testsupport::Faults& f, const std::string& folder) { f.writePath = folder + "/keys.vks.bak.tmp"; }, "1",
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string ring = ring_ + "_" + std::to_string(n);
        const std::string folder = dir_ + "/host" + std::to_string(n);
        const std::string count = "SELECT count(*) FROM public.quelt_ring_v1 WHERE ring_name = '" + ring + "'";
        Join(ring);
        c.fail(testsupport::CurrentFaults(), folder);
        EXPECT_NE(InitHost(n), VORN_OK) << c.name;
        testsupport::ClearFaults();
        EXPECT_EQ(Sql(count), c.rows) << c.name;
        EXPECT_EQ(fs::exists(folder + "/keys.vks"), c.primary) << c.name;
        ASSERT_EQ(InitHost(n), VORN_OK) << c.name << ": the next init";
        PlimHomeInfo info{};
        ASSERT_EQ(PlimGetHomeEx(&info), VORN_OK);
        EXPECT_EQ(info.rowStatus, VORN_OK) << c.name;
        EXPECT_EQ(Decrypt(Encrypt("after the fault")), "after the fault") << c.name;
        EXPECT_EQ(Sql(count), "1") << c.name;
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        ++n;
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
    LookNow();
    EXPECT_EQ(Decrypt(old), "status " + std::to_string(TOLQ_E_KEY_DROPPED));
    EXPECT_EQ(Info().keyCount, 1u) << "the cache dropped it too";
}

// A rewrap on another host moves every key into the new custody: this host
// takes the row within the refresh interval and serves in the new custody.
TEST_F(HomeTest, ARewrapOnAnotherHostReachesThisOne) {
    ASSERT_EQ(PlimSetCreationHomeEx(Home().c_str(), (ring_ + ";refresh=1").c_str()), VORN_OK);
    ASSERT_EQ(InitHost(0), VORN_OK);
    ASSERT_EQ(Rotate(), VORN_OK);
    const Bytes_t text = Encrypt("before the rewrap");
    const std::string other = OtherKeyFile();
    ASSERT_EQ(InChild([&] {
                  PlimFinalizeEx();
                  return InitHost(1) == VORN_OK && PlimRewrapEx(other.c_str()) == VORN_OK ? 0 : 1;
              }),
              0);
    LookNow();
    char custody[512];
    ASSERT_EQ(PlimGetCustodyEx(custody, sizeof custody), VORN_OK);
    EXPECT_EQ(std::string(custody), other);
    EXPECT_EQ(Decrypt(text), "before the rewrap");
    EXPECT_EQ(Rotate(), VORN_OK);
}

// The table's role names, as the row's custody, a root-owned library that is
// no PKCS#11 module (one that ends the process that loads it). A running host,
// a restarted one and a pull refuse the row as foreign without loading it,
// and the cache is served. A module p11-kit registers is still acted on.
TEST_F(HomeTest, ARowNamingAModuleThisHostDoesNotTrustNeverLoadsItAndTheCacheServes) {
    const std::string lib = dir_ + "/lib";
    fs::create_directories(lib);
    ASSERT_EQ(::chmod(lib.c_str(), 0755), 0);
    const std::string module = lib + "/libnot_a_module.so";
    fs::copy_file(QUELT_NOT_A_MODULE, module);
    ASSERT_EQ(::chmod(module.c_str(), 0755), 0);
    for (fs::path at = lib; ; at = at.parent_path()) {
        struct stat info;
        ASSERT_EQ(::stat(at.c_str(), &info), 0);
        if ((info.st_uid != 0 && info.st_uid != ::geteuid()) || (info.st_mode & 022) != 0) {
            GTEST_SKIP() << at << " may be written by another user: the module there would be refused whatever the row";
        }
        if (at == at.root_path()) break;
    }
    ASSERT_EQ(PlimSetCreationHomeEx(Home().c_str(), (ring_ + ";refresh=1").c_str()), VORN_OK);
    ASSERT_EQ(InitHost(0), VORN_OK);
    const Bytes_t text = Encrypt("kept by the cache");
    PutRowNaming("pkcs11:token=ring;object=ring-key?module-path=" + module, 3);
    testsupport::ResetCounts();
    LookNow();
    EXPECT_EQ(Decrypt(Encrypt("after the look")), "after the look");
    EXPECT_TRUE(Logged("names the PKCS#11 module " + module));
    EXPECT_EQ(Decrypt(text), "kept by the cache");
    EXPECT_EQ(Rotate(), VORN_E_HOME_FOREIGN);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(InitHost(0), VORN_OK);
    EXPECT_EQ(Decrypt(text), "kept by the cache");
    EXPECT_EQ(PlimHomePullEx(), VORN_E_HOME_FOREIGN);
    EXPECT_EQ(Info().keyCount, 1u);
    if (::access(testsupport::kSoftHsmModule, R_OK) == 0) {
        PutRowNaming("pkcs11:token=ring;object=ring-key?module-path=" + std::string(testsupport::kSoftHsmModule), 4);
        testsupport::ResetCounts();
        const uint32_t pulled = PlimHomePullEx();
        EXPECT_NE(pulled, VORN_OK);
        EXPECT_NE(pulled, VORN_E_HOME_FOREIGN) << "SoftHSM's module, which p11-kit registers, is trusted";
        EXPECT_FALSE(Logged("names the PKCS#11 module"));
    }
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

// With the server away, the background look backs off (two refresh
// intervals after the first failed look), logging each change once, and
// comes back to the interval at the first look the home answers.
TEST_F(HomeTest, TheBackgroundLookBacksOffWhileTheHomeIsAwayAndComesBack) {
    ASSERT_EQ(PlimSetCreationHomeEx(Home().c_str(), (ring_ + ";refresh=1").c_str()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    const Bytes_t text = Encrypt("before the outage");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    Server("down");
    testsupport::ResetCounts();
    ASSERT_EQ(Init(), VORN_OK);
    const auto awaitLogged = [](const std::string& words) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Logged(words) && std::chrono::steady_clock::now() < until) {
            EXPECT_EQ(Decrypt(Encrypt("meanwhile")), "meanwhile");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Logged(words);
    };
    EXPECT_TRUE(awaitLogged("the row is looked at every 2 s until it answers"));
    EXPECT_TRUE(Logged("cannot be reached; serving the cache"));
    EXPECT_EQ(Decrypt(text), "before the outage");
    Server("up");
    EXPECT_TRUE(awaitLogged("the row is looked at every 1 s again"));
    EXPECT_TRUE(Logged("in step again"));
    int lines = 0;
    for (const std::string& line : testsupport::LogMessages()) {
        lines += line.find("until it answers") != std::string::npos ? 1 : 0;
    }
    EXPECT_LE(lines, 2) << "a back-off logged at each look";
    EXPECT_EQ(Rotate(), VORN_OK);
}

// Another session holds the row (FOR UPDATE in a psql left open, say): a
// write waits a bounded time for it, then fails as with the home away,
// making no key, and goes through once the row is free again. The holder
// lets go only after 30 s, so that a write waiting without a bound fails
// the expectation instead of going through.
TEST_F(HomeTest, AWriteWaitsABoundedTimeForARowAnotherSessionHolds) {
    ASSERT_EQ(Init(), VORN_OK);
    PGconn* holder = nullptr;
    ASSERT_NO_FATAL_FAILURE(HoldRow(&holder));
    std::atomic<bool> release{false};
    std::thread letGo([&] {
        for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        PQclear(PQexec(holder, "ROLLBACK"));
    });
    const uint32_t held = Rotate();
    release = true;
    letGo.join();
    PQfinish(holder);
    EXPECT_EQ(held, VORN_E_HOME_UNREACHABLE);
    EXPECT_TRUE(Logged("lock timeout")) << "the server's words are not in the log";
    EXPECT_EQ(Info().keyCount, 1u);
    EXPECT_EQ(Row("generation"), "1");
    EXPECT_EQ(Rotate(), VORN_OK);
    EXPECT_EQ(Row("generation"), "2");
}

// A host with a cache whose home hangs: it starts, encrypts and decrypts
// under the keys it holds past several refresh intervals, refuses an id
// above the highest within a bound, and finalises and starts again, all
// without waiting for the home; any of them that waited would wait an hour.
TEST_F(HomeTest, AHomeThatNeverAnswersHoldsUpNoCallUnderKeysHeld) {
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(Rotate(), VORN_OK);
    const Bytes_t old = Encrypt("under key 2");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const homesupport::BlackHole hole;
    ASSERT_NE(hole.port(), 0);
    const std::string holeHome =
        "host=127.0.0.1 port=" + std::to_string(hole.port()) + " dbname=postgres user=quelt connect_timeout=3600";
    ASSERT_EQ(PlimSetCreationHomeEx(holeHome.c_str(), (ring_ + ";refresh=1").c_str()), VORN_OK);
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(Init(), VORN_OK);
        int calls = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < until) {
            const std::string text = "call " + std::to_string(calls++);
            ASSERT_EQ(Decrypt(Encrypt(text)), text);
            ASSERT_EQ(Decrypt(old), "under key 2");
        }
        if (start == 0) {
            Bytes_t forged = old;
            const uint32_t id = 9;
            std::memcpy(&forged[3], &id, sizeof id);
            EXPECT_EQ(Decrypt(forged), "status " + std::to_string(TOLQ_E_UNKNOWN_KEY));
        }
        EXPECT_EQ(Info().keyCount, 2u);
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        EXPECT_GT(calls, 100);
    }
    EXPECT_GE(hole.Came(), 1) << "the background look never went to the home";
}

// Another session holds the row while a rotation waits for it (its home's
// options let it wait ten minutes): encryptions and decryptions on other
// threads go on past the refresh interval, and the rotation goes through
// once the row is free.
TEST_F(HomeTest, ARotationWaitingForAHeldRowHoldsUpNoEncryption) {
    const std::string patient = Home() + " options='-c lock_timeout=600s -c statement_timeout=600s'";
    ASSERT_EQ(PlimSetCreationHomeEx(patient.c_str(), (ring_ + ";refresh=1").c_str()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    PGconn* holder = nullptr;
    ASSERT_NO_FATAL_FAILURE(HoldRow(&holder));
    std::atomic<uint32_t> rotated{0xFFFFFFFFu};
    std::thread rotation([&] { rotated = Rotate(); });
    int calls = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = "call " + std::to_string(calls++);
        ASSERT_EQ(Decrypt(Encrypt(text)), text);
    }
    EXPECT_EQ(rotated, 0xFFFFFFFFu) << "the rotation did not wait for the row";
    PQclear(PQexec(holder, "ROLLBACK"));
    rotation.join();
    PQfinish(holder);
    EXPECT_EQ(rotated, VORN_OK);
    EXPECT_GT(calls, 100);
    EXPECT_EQ(Info().keyCount, 2u);
    EXPECT_EQ(Row("generation"), "2");
}

// A write waiting on its home holds nothing of the machine's: another
// process that starts on the same store meanwhile starts from the cache and
// serves at once. (Were the store lock held across the wait, the start below
// would wait for the row, which is let go only after it: the test would hang.)
TEST_F(HomeTest, AWriteWaitingForAHeldRowHoldsUpNoStartOfAnotherProcess) {
    const std::string patient = Home() + " options='-c lock_timeout=600s -c statement_timeout=600s'";
    ASSERT_EQ(PlimSetCreationHomeEx(patient.c_str(), (ring_ + ";refresh=1").c_str()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    const Bytes_t before = Encrypt("before the rotation");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    PGconn* holder = nullptr;
    ASSERT_NO_FATAL_FAILURE(HoldRow(&holder));
    std::fflush(nullptr);
    const pid_t writer = ::fork();
    if (writer == 0) ::_exit(Init() == VORN_OK && Rotate() == VORN_OK ? 0 : 1);
    // The writer is in its transaction once the server shows it waiting for the row.
    bool waiting = false;
    for (int i = 0; i < 1000 && !waiting; ++i) {
        waiting = Sql("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") != "0";
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting) << "the writer never waited for the row";
    EXPECT_EQ(InChild([&] {
                  if (Init() != VORN_OK) return 1;
                  if (Decrypt(before) != "before the rotation") return 2;
                  return Decrypt(Encrypt("beside the write")) == "beside the write" ? 0 : 3;
              }),
              0);
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write went through once the row was free";
    EXPECT_EQ(Row("generation"), "2");
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Info().keyCount, 2u) << "the files took the write";
}

// The same server in other words: a URI, and keywords in another order.
std::string HomeAsUri() { return "postgresql:///postgres?host=" + kPgDir + "/sock&user=quelt"; }
std::string HomeReordered() { return "user=quelt port=5432 dbname=postgres host=" + kPgDir + "/sock"; }

// A ring is its ring id and its name: hosts that spell the server otherwise,
// or give other options, share it, and each keeps its own texts.
TEST_F(HomeTest, HostsOfOneRingNameShareItWhateverTheirSpellingAndOptions) {
    const struct {
        std::string home;
        std::string ring;
        std::int64_t refresh;
    } hosts[] = {
        {Home(), ring_, 5},
        {Home(), ring_ + ";refresh=5", 5},
        {Home(), ring_ + ";refresh=30", 30},
        {HomeAsUri(), ring_, 5},
        {HomeReordered(), ring_ + ";refresh=30", 30},
    };
    const int n = static_cast<int>(std::size(hosts));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(hosts[i].home + " / " + hosts[i].ring);
        ASSERT_EQ(PlimSetCreationHomeEx(hosts[i].home.c_str(), hosts[i].ring.c_str()), VORN_OK);
        ASSERT_EQ(InitHost(i), VORN_OK);
        testsupport::WriteFileBytes(dir_ + "/cipher" + std::to_string(i), Encrypt("host " + std::to_string(i)));
        ASSERT_EQ(Rotate(), VORN_OK) << "a write, built on the row";
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM public.quelt_ring_v1 WHERE ring_name LIKE '" + ring_ + "%'"), "1");
    EXPECT_EQ(Row("generation"), std::to_string(1 + n));
    // With no home set, each host's files name its own texts.
    ASSERT_EQ(PlimSetCreationHomeEx(nullptr, nullptr), VORN_OK);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(hosts[i].home + " / " + hosts[i].ring);
        ASSERT_EQ(InitHost(i), VORN_OK);
        PlimHomeInfo info{};
        ASSERT_EQ(PlimGetHomeEx(&info), VORN_OK);
        EXPECT_EQ(info.rowStatus, VORN_OK);
        EXPECT_EQ(info.refreshSeconds, hosts[i].refresh);
        EXPECT_EQ(std::string(info.ringName), ring_);
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(Decrypt(Bytes(dir_ + "/cipher" + std::to_string(j))), "host " + std::to_string(j));
        }
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    }
}

// A host pointed at another address of its server (a link of ours to its
// socket folder) with other options goes on in the same ring; its files
// take the new texts, so that a start with no home set goes there too. A
// home set for another ring's name leaves the store's own.
TEST_F(HomeTest, AHostRepointedToAnotherAddressOfItsServerGoesOn) {
    ASSERT_EQ(InitHost(0), VORN_OK);
    const Bytes_t text = Encrypt("before the move");
    const std::string ringId = Row("encode(ring_id, 'hex')");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const std::string alias = dir_ + "/alias";
    fs::create_directory_symlink(kPgDir + "/sock", alias);
    const std::string moved = "host=" + alias + " dbname=postgres user=quelt";
    PlimHomeInfo info{};
    for (const char* step : {"moved", "started again with no home set", "a home of another ring set"}) {
        SCOPED_TRACE(step);
        if (std::string(step) == "moved") {
            ASSERT_EQ(PlimSetCreationHomeEx(moved.c_str(), (ring_ + ";refresh=7").c_str()), VORN_OK);
        } else if (std::string(step) == "started again with no home set") {
            ASSERT_EQ(PlimSetCreationHomeEx(nullptr, nullptr), VORN_OK);
        } else {
            ASSERT_EQ(PlimSetCreationHomeEx(Home().c_str(), (ring_ + "_other").c_str()), VORN_OK);
        }
        testsupport::ResetCounts();
        ASSERT_EQ(InitHost(0), VORN_OK);
        ASSERT_EQ(PlimGetHomeEx(&info), VORN_OK);
        EXPECT_EQ(info.rowStatus, VORN_OK);
        EXPECT_NE(std::string(info.home).find(alias), std::string::npos) << info.home;
        EXPECT_EQ(info.refreshSeconds, 7);
        EXPECT_EQ(Decrypt(text), "before the move");
        ASSERT_EQ(Rotate(), VORN_OK);
        EXPECT_EQ(Row("encode(ring_id, 'hex')"), ringId);
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    }
    EXPECT_TRUE(Logged("is not this store's"));
    EXPECT_EQ(Row("generation"), "4");
    EXPECT_EQ(Sql("SELECT count(*) FROM public.quelt_ring_v1 WHERE ring_name LIKE '" + ring_ + "%'"), "1");
}

// A move cut short between the two files leaves them naming two homes at
// one generation: the home the host is set to finishes it; with none set,
// neither home is contacted, as for a copy put in place of ours.
TEST_F(HomeTest, AMoveCutShortBetweenTheFilesIsFinishedOnlyByTheHomeTheHostIsSetTo) {
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const Bytes_t before = Bytes(backup_);
    const std::string moved = HomeAsUri();
    ASSERT_EQ(PlimSetCreationHomeEx(moved.c_str(), ring_.c_str()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    LookNow();
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_NE(Bytes(primary_), before) << "the files take the new texts";
    testsupport::WriteFileBytes(backup_, before);
    const Bytes_t primary = Bytes(primary_);
    ASSERT_EQ(PlimSetCreationHomeEx(nullptr, nullptr), VORN_OK);
    const int statements = Statements();
    EXPECT_EQ(Init(), VORN_E_FOREIGN_COPY);
    EXPECT_EQ(Statements(), statements) << "a home was contacted";
    EXPECT_EQ(Bytes(primary_), primary);
    EXPECT_EQ(Bytes(backup_), before);
    ASSERT_EQ(PlimSetCreationHomeEx(moved.c_str(), ring_.c_str()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Bytes(backup_), primary) << "the backup restored from the primary";
    EXPECT_EQ(Rotate(), VORN_OK);
}

// A host moved to a database whose table has no row of the ring puts its
// cache there; the others, moved after it, take that row. A row gone from a
// home the cache already names waits for an operator's push.
TEST_F(HomeTest, AHostMovedToAnEmptyHomePutsItsRingThereAndTheOthersFollow) {
    const std::string empty = "host=" + kPgDir + "/sock dbname=quelt_moved user=quelt";
    Sql("DROP DATABASE IF EXISTS quelt_moved WITH (FORCE)");
    Sql("CREATE DATABASE quelt_moved");
    const auto there = [&](const std::string& column) {
        return homesupport::Sql(empty, "SELECT " + column + " FROM public.quelt_ring_v1 WHERE ring_name = '" + ring_ +
                                           "'");
    };
    ASSERT_EQ(InitHost(1), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(InitHost(0), VORN_OK);
    ASSERT_EQ(Rotate(), VORN_OK);
    const Bytes_t text = Encrypt("under key 2");
    const std::string ringId = Row("encode(ring_id, 'hex')");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(PlimSetCreationHomeEx(empty.c_str(), ring_.c_str()), VORN_OK);
    testsupport::ResetCounts();
    ASSERT_EQ(InitHost(0), VORN_OK);
    LookNow();
    EXPECT_TRUE(Logged("had no row of the ring; the cache was put there"));
    EXPECT_EQ(there("generation"), "2");
    EXPECT_EQ(there("encode(ring_id, 'hex')"), ringId);
    EXPECT_EQ(Info().keyCount, 2u) << "no key made";
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(InitHost(1), VORN_OK) << "a host moved later, its cache at generation 1";
    LookNow();
    EXPECT_EQ(Info().generation, 2u);
    EXPECT_EQ(Decrypt(text), "under key 2");
    ASSERT_EQ(Rotate(), VORN_OK);
    EXPECT_EQ(there("generation"), "3");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    // A row gone from the home the cache names is put back by the first write, no push needed.
    homesupport::Sql(empty, "DELETE FROM public.quelt_ring_v1");
    ASSERT_EQ(InitHost(1), VORN_OK);
    EXPECT_EQ(Rotate(), VORN_OK);
    EXPECT_EQ(there("generation"), "4");
    EXPECT_EQ(there("encode(ring_id, 'hex')"), ringId);
    EXPECT_EQ(Decrypt(text), "under key 2");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    Sql("DROP DATABASE IF EXISTS quelt_moved WITH (FORCE)");
}

// Roles of the home's server that cannot log in or lack a right: a role
// that needs a password over the socket, and one without the table's rights.
class LoginRoles {
public:
    static constexpr const char* kPassword = "right-pass-7";
    LoginRoles() : hba_(kPgDir + "/data/pg_hba.conf") {
        std::ifstream in(hba_);
        kept_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::ofstream(hba_) << "local all quelt_pw scram-sha-256\n" << kept_;
        Sql("DO $$ BEGIN CREATE ROLE quelt_pw LOGIN PASSWORD '" + std::string(kPassword) +
            "'; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
        Sql("DO $$ BEGIN CREATE ROLE quelt_noright LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
        Sql("GRANT SELECT, INSERT, UPDATE ON public.quelt_ring_v1 TO quelt_pw");
        Sql("SELECT pg_reload_conf()");
    }
    ~LoginRoles() {
        std::ofstream(hba_) << kept_;
        Sql("SELECT pg_reload_conf()");
        ::unsetenv("PGPASSFILE");
    }

private:
    std::string hba_;
    std::string kept_;
};

// Each way the server turns a host away has its own status, libpq's words in
// the log and no password there: a host without a cache makes no ring, one
// with a cache serves it and refuses writes.
TEST_F(HomeTest, ALoginTheServerRefusesIsNoOutageAndSaysWhy) {
    ASSERT_EQ(InitHost(0), VORN_OK);
    const Bytes_t text = Encrypt("served from the cache");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const LoginRoles roles;
    const std::string sock = "host=" + kPgDir + "/sock ";
    const std::string passFile = dir_ + "/pgpass";
    const struct {
        const char* name;
        std::string home;
        const char* password;  // in the password file; null for none
        uint32_t status;
        const char* words;  // libpq's, in the log
    } cases[] = {
        {"no password file", sock + "dbname=postgres user=quelt_pw", nullptr, VORN_E_HOME_LOGIN,
         "no password supplied"},
        {"a wrong password in the file", sock + "dbname=postgres user=quelt_pw", "wrong-pass-3", VORN_E_HOME_LOGIN,
         "password authentication failed"},
        {"a role the server does not know", sock + "dbname=postgres user=quelt_nobody", nullptr, VORN_E_HOME_LOGIN,
         "role \"quelt_nobody\" does not exist"},
        {"a wrong dbname", sock + "dbname=quelt_nosuch user=quelt", nullptr, VORN_E_HOME_NO_DATABASE,
         "database \"quelt_nosuch\" does not exist"},
        {"a role without the table's rights", sock + "dbname=postgres user=quelt_noright", nullptr,
         VORN_E_HOME_NO_RIGHT, "permission denied for table quelt_ring_v1"},
        {"the right password", sock + "dbname=postgres user=quelt_pw", LoginRoles::kPassword, VORN_OK, nullptr},
    };
    int n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.password != nullptr) {
            std::ofstream(passFile) << "*:*:*:quelt_pw:" << c.password << "\n";
            ASSERT_EQ(::chmod(passFile.c_str(), 0600), 0);
        }
        ASSERT_EQ(::setenv("PGPASSFILE", c.password != nullptr ? passFile.c_str() : "/nonexistent", 1), 0);
        ASSERT_EQ(PlimSetCreationHomeEx(c.home.c_str(), ring_.c_str()), VORN_OK);
        testsupport::ResetCounts();
        if (c.status != VORN_OK) {
            EXPECT_EQ(InitHost(n++), c.status) << "no cache: no ring";
            EXPECT_EQ(Sql("SELECT count(*) FROM public.quelt_ring_v1 WHERE ring_name = '" + ring_ + "'"), "1");
        }
        ASSERT_EQ(InitHost(0), VORN_OK) << "the cache is served";
        EXPECT_EQ(Decrypt(text), "served from the cache");
        EXPECT_EQ(Rotate(), c.status);
        PlimHomeInfo info{};
        ASSERT_EQ(PlimGetHomeEx(&info), VORN_OK);
        EXPECT_EQ(info.rowStatus, c.status);
        EXPECT_EQ(Info().keyCount, c.status == VORN_OK ? 2u : 1u);
        if (c.words != nullptr) {
            EXPECT_TRUE(Logged(c.words)) << "libpq's words are not in the log";
        }
        for (const std::string& line : testsupport::LogMessages()) {
            EXPECT_EQ(line.find("-pass-"), std::string::npos) << line;
        }
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    }
}

// What happens to a row between two runs of a host, and how push answers it.
struct RowCase {
    const char* name;
    std::function<void(HomeTest*, const std::string& older)> harm;
    uint32_t writeStatus;
    uint32_t pushed;
    const char* pushedGeneration;  // one above the replaced row's and the cache's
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
    EXPECT_EQ(Row("generation"), GetParam().pushedGeneration);
    EXPECT_EQ(Row("encode(store, 'hex')"), Hex(Bytes(primary_).data(), Bytes(primary_).size())) << "one copy";
    ASSERT_EQ(Rotate(), VORN_OK);
    EXPECT_EQ(Decrypt(text), "under key 2");
}

std::string Where(const HomeTest* test) { return " WHERE ring_name = '" + test->RingName() + "'"; }

INSTANTIATE_TEST_SUITE_P(
    Rows, RowHarm,
    ::testing::Values(
        RowCase{"Foreign",
                [](HomeTest* t, const std::string&) {
                    Sql("UPDATE public.quelt_ring_v1 SET ring_id = decode(repeat('ab', 16), 'hex'), generation = 9" +
                        Where(t));
                },
                VORN_E_HOME_FOREIGN, VORN_HOME_PUSH_REPLACED, "10"},
        RowCase{"Damaged",
                [](HomeTest* t, const std::string&) {
                    Sql("UPDATE public.quelt_ring_v1 SET generation = 3, store = overlay(store placing '\\x00'::bytea from "
                        "100)" + Where(t));
                },
                VORN_E_HOME_DAMAGED, VORN_HOME_PUSH_REPLACED, "4"},
        // Keys its writer knows, with our ring id, in the clear: never taken.
        RowCase{"PlainStoreOfOurRingId",
                [](HomeTest* t, const std::string&) {
                    Bytes_t plain = testsupport::CraftLifecycleStore({{1, 1, 0}}, 3, 0, 1);
                    const std::string id = t->Row("encode(ring_id, 'hex')");
                    for (size_t i = 0; i < 16; ++i) plain[16 + i] = static_cast<unsigned char>(std::stoi(id.substr(2 * i, 2), nullptr, 16));
                    testsupport::Reseal(&plain);
                    const std::string hex = Hex(plain.data(), plain.size());
                    Sql("UPDATE public.quelt_ring_v1 SET generation = 3, store = decode('" + hex + "', 'hex')" + Where(t));
                },
                VORN_E_HOME_DAMAGED, VORN_HOME_PUSH_REPLACED, "4"},
        // The custody text changed and the checksum made again: the row's
        // custody is acted on before its seal, and fails there.
        RowCase{"CustodyTextOfAnotherKind",
                [](HomeTest* t, const std::string&) { t->PutRowNaming("dpapi:", 3, 3); },
                VORN_E_CUSTODY_UNSUPPORTED, VORN_HOME_PUSH_REPLACED, "4"},
        RowCase{"CustodyTextOfAMissingKeyFile",
                [](HomeTest* t, const std::string&) { t->PutRowNaming("file:/nonexistent/ring.key", 3, 1); },
                VORN_E_CUSTODY_KEY, VORN_HOME_PUSH_REPLACED, "4"},
        // A host that had only key 1 moves its ring into another key file on
        // this machine: the row opens here, but whoever made it never had key 2.
        RowCase{"InAnotherCustodyWithoutTheCachesKeys",
                [](HomeTest* t, const std::string& older) {
                    Sql("UPDATE quelt_ring_v1 SET generation = 1, store = decode('" + older + "', 'hex')" + Where(t));
                    const std::string other = t->OtherKeyFile();
                    ASSERT_EQ(InChild([&] {
                                  return t->InitHost(7) == VORN_OK && PlimRewrapEx(other.c_str()) == VORN_OK &&
                                                 PlimSetRotationPeriodEx(86400) == VORN_OK
                                             ? 0
                                             : 1;
                              }),
                              0);
                    ASSERT_EQ(t->Row("generation"), "3");
                },
                VORN_E_HOME_FOREIGN, VORN_HOME_PUSH_REPLACED, "4"}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// A row purged, its table dropped, or a dump of an older generation
// restored, between two runs of a host: its first write puts the cache back
// or merges it forward, with no push, and no key is lost.
struct LossCase {
    const char* name;
    std::function<void(HomeTest*, const std::string& older)> harm;
    const char* generation;  // of the row after the write
    const char* logged;
};

void PrintTo(const LossCase& row, std::ostream* out) { *out << row.name; }

class RowLoss : public HomeTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(RowLoss, IsMendedByTheFirstWriteWithoutAPush) {
    ASSERT_EQ(Init(), VORN_OK);
    const std::string older = Row("encode(store, 'hex')");
    ASSERT_EQ(Rotate(), VORN_OK);
    const Bytes_t text = Encrypt("under key 2");
    const std::string ringId = Row("encode(ring_id, 'hex')");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    GetParam().harm(this, older);
    ASSERT_EQ(Init(), VORN_OK);
    testsupport::ResetCounts();
    EXPECT_EQ(Rotate(), VORN_OK);
    EXPECT_TRUE(Logged(GetParam().logged));
    EXPECT_EQ(Info().keyCount, 3u);
    EXPECT_EQ(Row("generation"), GetParam().generation);
    EXPECT_EQ(Row("encode(ring_id, 'hex')"), ringId);
    EXPECT_EQ(Row("encode(store, 'hex')"), Hex(Bytes(primary_).data(), Bytes(primary_).size())) << "one copy";
    EXPECT_EQ(Decrypt(text), "under key 2");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RowLoss,
    ::testing::Values(
        LossCase{"Purged", [](HomeTest* t, const std::string&) { Sql("DELETE FROM public.quelt_ring_v1" + Where(t)); },
                 "3", "this write puts the cache back there, generation 2"},
        LossCase{"TableDropped", [](HomeTest*, const std::string&) { Sql("DROP TABLE public.quelt_ring_v1"); }, "3",
                 "this write puts the cache back there, generation 2"},
        // The row's generation 1 store: merged forward (3), then rotated.
        LossCase{"Older",
                 [](HomeTest* t, const std::string& older) {
                     Sql("UPDATE public.quelt_ring_v1 SET generation = 1, store = decode('" + older + "', 'hex')" +
                         Where(t));
                 },
                 "4", "merged into generation 3, 2 keys, 0 twins, 0 drop records"}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// A dump of an older generation restored while a host is down: the host
// starts from its cache and the first look at the row merges it forward,
// with no write and no operator.
TEST_F(HomeTest, AnOlderRowIsMergedForwardByTheFirstLookAfterAStart) {
    ASSERT_EQ(PlimSetCreationHomeEx(Home().c_str(), (ring_ + ";refresh=1").c_str()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    const std::string older = Row("encode(store, 'hex')");
    ASSERT_EQ(Rotate(), VORN_OK);
    const Bytes_t text = Encrypt("under key 2");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    Sql("UPDATE public.quelt_ring_v1 SET generation = 1, store = decode('" + older + "', 'hex')" + Where(this));
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Decrypt(text), "under key 2");
    LookNow();
    EXPECT_EQ(Decrypt(Encrypt("after the look")), "after the look");
    EXPECT_EQ(Row("generation"), "3");
    EXPECT_EQ(Row("encode(store, 'hex')"), Hex(Bytes(primary_).data(), Bytes(primary_).size())) << "one copy";
    EXPECT_EQ(Info().keyCount, 2u);
    EXPECT_EQ(Info().activeKeyId, 2u) << "no key made";
}

// An operator's calls on a row that opens but lacks a key of the cache (a
// restored dump): a push merges it and loses none of the row's keys; a pull
// takes the row as it is and says that keys went.
TEST_F(HomeTest, APushMergesARowThatOpensAndAPullSaysWhatItLoses) {
    ASSERT_EQ(Init(), VORN_OK);
    const std::string older = Row("encode(store, 'hex')");
    ASSERT_EQ(Rotate(), VORN_OK);
    const Bytes_t text = Encrypt("under key 2");
    const auto restore = [&] {
        Sql("UPDATE public.quelt_ring_v1 SET generation = 1, store = decode('" + older + "', 'hex')" + Where(this));
    };
    restore();
    uint32_t what = 99;
    ASSERT_EQ(PlimHomePushEx(&what), VORN_OK);
    EXPECT_EQ(what, VORN_HOME_PUSH_MERGED);
    EXPECT_EQ(Row("generation"), "3");
    EXPECT_EQ(Row("encode(store, 'hex')"), Hex(Bytes(primary_).data(), Bytes(primary_).size())) << "one copy";
    EXPECT_EQ(Decrypt(text), "under key 2");
    ASSERT_EQ(PlimHomePushEx(&what), VORN_OK);
    EXPECT_EQ(what, VORN_HOME_PUSH_NOTHING) << "nothing left to merge";
    restore();
    testsupport::ResetCounts();
    ASSERT_EQ(PlimHomePullEx(), VORN_OK);
    EXPECT_TRUE(Logged("the row lacks keys the cache held (key 2 among them)"));
    EXPECT_EQ(Info().keyCount, 1u);
}

// A fork made as an asynchronous failover or a restored dump makes it: host
// A rotates and drops key 1, the row goes back to what it was before (a
// restore), and host B, which took the old row, rotates twice. Both made a
// key under id 3, and the row's generation equals A's cache's. One refresh
// later, every text of both opens on both, the row holds both rings (the
// second key 3 as a twin), and the dropped key stays dropped.
TEST_F(HomeTest, AForkOfTheRowIsMergedAndEveryTextOfEitherSideOpensOnBoth) {
    ASSERT_EQ(PlimSetCreationHomeEx(Home().c_str(), (ring_ + ";refresh=1").c_str()), VORN_OK);
    ASSERT_EQ(InitHost(0), VORN_OK);
    const Bytes_t first = Encrypt("A under key 1");
    ASSERT_EQ(Rotate(), VORN_OK);
    const Bytes_t second = Encrypt("A under key 2");
    const std::string restored = Row("encode(store, 'hex')");
    ASSERT_EQ(Rotate(), VORN_OK);
    const Bytes_t third = Encrypt("A under key 3");
    EXPECT_EQ(Row("get_byte(store, 4)"), "4") << "no twin and no drop yet: the format of before";
    const uint32_t one = 1;
    ASSERT_EQ(PlimDropKeysEx(&one, 1, nullptr), VORN_OK);
    EXPECT_EQ(Row("get_byte(store, 4)"), "5") << "a drop record";
    EXPECT_EQ(Row("generation"), "4");
    // A is away while the row goes back and B works on it: its own look
    // would otherwise merge the row forward before B took the old one.
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    Sql("UPDATE public.quelt_ring_v1 SET generation = 2, store = decode('" + restored + "', 'hex') WHERE ring_name = '" +
        ring_ + "'");
    testsupport::WriteFileBytes(dir_ + "/a2", second);
    testsupport::WriteFileBytes(dir_ + "/a3", third);
    ASSERT_EQ(InChild([&] {
                  if (InitHost(1) != VORN_OK || Rotate() != VORN_OK) return 1;
                  testsupport::WriteFileBytes(dir_ + "/b3", Encrypt("B under key 3"));
                  if (Rotate() != VORN_OK) return 2;
                  testsupport::WriteFileBytes(dir_ + "/b4", Encrypt("B under key 4"));
                  return Decrypt(Bytes(dir_ + "/a2")) == "A under key 2" ? 0 : 3;
              }),
              0);
    ASSERT_EQ(Row("generation"), "4") << "the same generation as A's cache, other keys";
    ASSERT_EQ(InitHost(0), VORN_OK);
    LookNow();
    EXPECT_EQ(Row("generation"), "5") << "merged once";
    EXPECT_EQ(Row("get_byte(store, 4)"), "5");
    const std::string dropped = "status " + std::to_string(TOLQ_E_KEY_DROPPED);
    const struct {
        const char* file;
        const char* text;
    } texts[] = {{"a2", "A under key 2"}, {"a3", "A under key 3"}, {"b3", "B under key 3"}, {"b4", "B under key 4"}};
    for (const auto& t : texts) EXPECT_EQ(Decrypt(Bytes(dir_ + "/" + t.file)), t.text) << "on A: " << t.file;
    EXPECT_EQ(Decrypt(first), dropped);
    EXPECT_EQ(Info().keyCount, 3u) << "keys 2, 3 and 4; key 3's twin besides";
    EXPECT_EQ(Info().activeKeyId, 4u) << "no key made by the merge";
    testsupport::WriteFileBytes(dir_ + "/a1", first);
    ASSERT_EQ(InChild([&] {
                  PlimFinalizeEx();
                  if (InitHost(1) != VORN_OK) return 1;
                  PlimHomeInfo info{};
                  if (PlimGetHomeEx(&info) != VORN_OK) return 6;  // the look a start leaves to the background
                  for (const auto& t : texts) {
                      if (Decrypt(Bytes(dir_ + "/" + t.file)) != t.text) return 2;
                  }
                  if (Decrypt(Bytes(dir_ + "/a1")) != dropped) return 3;
                  // B's next write merges nothing back: key 1 stays dropped.
                  if (Rotate() != VORN_OK || Decrypt(Bytes(dir_ + "/a1")) != dropped) return 4;
                  return Info().activeKeyId == 5 ? 0 : 5;
              }),
              0);
    EXPECT_EQ(Row("generation"), "6");
}

// Kilobytes this process has held at most.
long PeakKilobytes() {
    struct rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Whoever can write the table fills the row with 64 MB: each look refuses it
// from its length, without the bytes coming over, and a push puts it back.
TEST_F(HomeTest, ARowLongerThanAnyStoreIsRefusedWithoutItsBytes) {
    ASSERT_EQ(Init(), VORN_OK);
    const Bytes_t text = Encrypt("before the flood");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    Sql("UPDATE public.quelt_ring_v1 SET generation = 3, store = convert_to(repeat('x', 64 << 20), 'UTF8')" +
        std::string(" WHERE ring_name = '") + ring_ + "'");
    ASSERT_EQ(Row("octet_length(store)"), std::to_string(64 << 20));
    EXPECT_EQ(InChild([&] {
                  const long before = PeakKilobytes();
                  if (Init() != VORN_OK || Decrypt(text) != "before the flood") return 1;
                  if (Rotate() != VORN_E_HOME_DAMAGED) return 2;
                  return PeakKilobytes() - before < 16 * 1024 ? 0 : 3;
              }),
              0)
        << "1: not served from the cache, 2: a rotation not refused, 3: the bytes were read";
    ASSERT_EQ(Init(), VORN_OK);
    uint32_t what = 99;
    ASSERT_EQ(PlimHomePushEx(&what), VORN_OK);
    EXPECT_EQ(what, VORN_HOME_PUSH_REPLACED);
    EXPECT_EQ(Row("generation"), "4");
    ASSERT_EQ(Rotate(), VORN_OK);
    EXPECT_EQ(Decrypt(text), "before the flood");
}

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
            LookNow();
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

// Hosts of one ring on machines of their own. Every machine keeps its key
// files under one path, Etc(), that holds only its own files while its host
// runs: a path of one machine is missing, or holds other bytes, on another,
// as another host's custody text in the row is on a real fleet.
class KeyPathTest : public HomeTest {
protected:
    std::string Etc() const { return dir_ + "/etc"; }
    std::string At(const std::string& name) const { return "file:" + Etc() + "/" + name; }
    std::string Machine(int n) const { return dir_ + "/machine" + std::to_string(n); }

    // A key file of 32 bytes of fill at Etc()/name on machine n.
    void PutKey(int n, const std::string& name, unsigned char fill) const {
        const fs::path path = Machine(n) + "/" + name;
        fs::create_directories(path.parent_path());
        testsupport::WriteFileBytes(path.string(), Bytes_t(32, fill));
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }

    // Runs body as host n on its machine, in a child whose creation custody
    // (a first start's) is custody; body says what went wrong, or nothing.
    // policyFile (may be empty) is the custody policy file the host reads.
    std::string AsHost(int n, const std::string& custody, const std::function<std::string()>& body,
                       const std::string& policyFile = "") const {
        fs::create_directories(Machine(n));
        fs::rename(Machine(n), Etc());
        const std::string said = dir_ + "/said";
        std::remove(said.c_str());
        const int code = InChild([&] {
            PlimFinalizeEx();
            if (!policyFile.empty()) testsupport::SetVariable("QUELT_CUSTODY_POLICY_FILE", policyFile.c_str());
            std::ofstream(said) << (PlimSetCreationCustodyEx(custody.c_str()) == VORN_OK ? body() : "custody refused");
            return 0;
        });
        fs::rename(Etc(), Machine(n));
        std::ifstream in(said);
        const std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return code == 0 ? answer : "host " + std::to_string(n) + " ended with " + std::to_string(code);
    }

    // Host A makes the ring under custody and keeps a text under key 1 as "a1".
    std::string MakeRingAsA(const std::string& custody) {
        return AsHost(0, custody, [&] {
            const std::string said = Is(InitHost(0), VORN_OK, "A's first start");
            Keep("a1", "A under key 1");
            return said;
        });
    }

    static std::string Is(uint32_t got, uint32_t want, const std::string& what) {
        if (got == want) return "";
        char line[128];
        std::snprintf(line, sizeof line, ": status 0x%X, not 0x%X; ", got, want);
        return what + line;
    }
    static std::string Is(const std::string& got, const std::string& want, const std::string& what) {
        return got == want ? "" : what + ": \"" + got + "\", not \"" + want + "\"; ";
    }
    // A text encrypted now, kept under name for the other hosts.
    void Keep(const std::string& name, const std::string& text) const {
        testsupport::WriteFileBytes(dir_ + "/" + name, Encrypt(text));
    }
    std::string Opens(const std::string& name, const std::string& text) const {
        return Is(Decrypt(Bytes(dir_ + "/" + name)), text, "text " + name);
    }
    static std::string Custody() {
        char custody[2048] = {};
        return PlimGetCustodyEx(custody, sizeof custody) == VORN_OK ? custody : "?";
    }
    // The status of a look at the row now.
    static uint32_t Look() {
        PlimHomeInfo info{};
        const uint32_t status = PlimGetHomeEx(&info);
        return status != VORN_OK ? status : info.rowStatus;
    }
    std::string RowFormat() const { return Row("get_byte(store, 4)"); }
    // The custody key's fingerprint in the row's clear header (format 6:
    // after the custody text), and the one of a key file of 32 bytes of fill.
    std::string RowFingerprint() const {
        return Row("encode(substring(store from 37 + get_byte(store, 34) + 256 * get_byte(store, 35) for 16), 'hex')");
    }
    static std::string FingerprintOf(unsigned char fill) {
        std::string input = "vorn custody key fingerprint" + std::string(32, static_cast<char>(fill));
        unsigned char digest[32];
        SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
        return Hex(digest, 16);
    }
};

// Two hosts name the same key file's bytes by two paths, as a Windows and a
// Linux host do. Before, the second host looked for the first one's path
// and could not join (VORN_E_CUSTODY_KEY); now each opens the row under its
// own path, and the row carries the key's fingerprint once the second wrote.
TEST_F(KeyPathTest, HostsNamingOneKeyFileByTwoPathsShareTheRing) {
    PutKey(0, "ring.key", 0x41);
    PutKey(1, "b/ring.key", 0x41);
    EXPECT_EQ(MakeRingAsA(At("ring.key")), "");
    EXPECT_EQ(RowFormat(), "4") << "one path so far: the format of before";
    EXPECT_EQ(AsHost(1, At("b/ring.key"), [&] {
                  std::string said = Is(InitHost(1), VORN_OK, "B's first start");
                  said += Opens("a1", "A under key 1");
                  said += Is(Custody(), At("b/ring.key"), "B's custody");
                  said += Is(Rotate(), VORN_OK, "B's rotation");
                  Keep("b2", "B under key 2");
                  return said;
              }),
              "");
    EXPECT_EQ(RowFormat(), "6") << "the second path's first write";
    EXPECT_EQ(RowFingerprint(), FingerprintOf(0x41));
    EXPECT_EQ(AsHost(0, At("ring.key"), [&] {
                  std::string said = Is(InitHost(0), VORN_OK, "A's start from its cache");
                  said += Opens("b2", "B under key 2");  // an id above the highest: a look at the row
                  said += Is(Custody(), At("ring.key"), "A's custody");
                  said += Is(Rotate(), VORN_OK, "A's rotation");
                  Keep("a3", "A under key 3");
                  return said;
              }),
              "");
    EXPECT_EQ(AsHost(1, At("b/ring.key"), [&] {
                  std::string said = Is(InitHost(1), VORN_OK, "B's start from its cache");
                  said += Opens("a3", "A under key 3");
                  said += Opens("a1", "A under key 1");
                  return said + Is(Custody(), At("b/ring.key"), "B's custody after taking A's row");
              }),
              "");
    EXPECT_EQ(RowFormat(), "6");
    EXPECT_EQ(Bytes(dir_ + "/host0/keys.vks")[4], 6) << "A's cache carries the fingerprint too";
}

// A rewrap on A to a new key file K2: C, which keeps K2 at the path A names,
// follows by itself; B, which names K1 by a path of its own, serves its cache
// and is refused writes with VORN_E_HOME_OTHER_KEY until it holds K2 under a
// path of its own and rewraps to it. Then every text opens on all three.
TEST_F(KeyPathTest, ARewrapReachesEachHostThroughTheKeyFileItHolds) {
    for (int n : {0, 2}) PutKey(n, "ring.key", 0x41);
    PutKey(1, "b/ring.key", 0x41);
    EXPECT_EQ(MakeRingAsA(At("ring.key")), "");
    EXPECT_EQ(AsHost(2, At("ring.key"), [&] {
                  const std::string said = Is(InitHost(2), VORN_OK, "C's first start");
                  return said + Opens("a1", "A under key 1");
              }),
              "");
    EXPECT_EQ(AsHost(1, At("b/ring.key"), [&] {
                  std::string said = Is(InitHost(1), VORN_OK, "B's first start");
                  said += Is(Rotate(), VORN_OK, "B's rotation");
                  Keep("b2", "B under key 2");
                  return said;
              }),
              "");
    for (int n : {0, 2}) PutKey(n, "ring2.key", 0x42);
    EXPECT_EQ(AsHost(0, At("ring.key"), [&] {
                  std::string said = Is(InitHost(0), VORN_OK, "A's start");
                  said += Opens("b2", "B under key 2");
                  said += Is(PlimRewrapEx(At("ring2.key").c_str()), VORN_OK, "A's rewrap to K2");
                  said += Is(Rotate(), VORN_OK, "A's rotation under K2");
                  Keep("a3", "A under key 3");
                  return said;
              }),
              "");
    EXPECT_EQ(AsHost(2, At("ring.key"), [&] {
                  std::string said = Is(InitHost(2), VORN_OK, "C's start");
                  said += Is(Look(), VORN_OK, "C's look");
                  said += Opens("a3", "A under key 3");
                  said += Opens("b2", "B under key 2");
                  return said + Is(Custody(), At("ring2.key"), "C's custody");
              }),
              "");
    EXPECT_EQ(RowFingerprint(), FingerprintOf(0x42)) << "the key it is sealed under now";
    EXPECT_EQ(RowFingerprint(), FingerprintOf(0x42)) << "the key it is sealed under now";
    const std::string row = Row("encode(store, 'hex')");
    EXPECT_EQ(AsHost(1, At("b/ring.key"), [&] {
                  std::string said = Is(InitHost(1), VORN_OK, "B's start from its cache");
                  said += Is(Look(), VORN_E_HOME_OTHER_KEY, "B's look");
                  said += Opens("a1", "A under key 1");
                  said += Opens("b2", "B under key 2");
                  said += Is(Rotate(), VORN_E_HOME_OTHER_KEY, "B's rotation");
                  said += Is(Logged("is sealed under the custody key of fingerprint"), true, "the refusal's line");
                  return said + Is(Custody(), At("b/ring.key"), "B's custody");
              }),
              "");
    EXPECT_EQ(Row("encode(store, 'hex')"), row) << "B wrote nothing";
    PutKey(1, "b/ring2.key", 0x42);
    EXPECT_EQ(AsHost(1, At("b/ring.key"), [&] {
                  std::string said = Is(InitHost(1), VORN_OK, "B's start");
                  said += Is(PlimRewrapEx(At("b/ring2.key").c_str()), VORN_OK, "B's rewrap to its own path of K2");
                  said += Is(Look(), VORN_OK, "B's look");
                  said += Opens("a3", "A under key 3");
                  said += Is(Rotate(), VORN_OK, "B's rotation");
                  Keep("b4", "B under key 4");
                  return said;
              }),
              "");
    for (int n : {0, 1, 2}) {
        const std::string path = n == 1 ? "b/ring2.key" : "ring2.key";
        EXPECT_EQ(AsHost(n, At(path), [&] {
                      std::string said = Is(InitHost(n), VORN_OK, "start");
                      for (const auto& [name, text] : {std::pair<const char*, const char*>{"a1", "A under key 1"},
                                                       {"b2", "B under key 2"}, {"a3", "A under key 3"},
                                                       {"b4", "B under key 4"}}) {
                          said += Opens(name, text);
                      }
                      return said + Is(Custody(), At(path), "custody");
                  }),
                  "")
            << "host " << n;
    }
}

// Hosts that all name the key file by one path keep the formats older
// builds read: 4, and 5 once a key is dropped.
TEST_F(KeyPathTest, AFleetOfOnePathKeepsTheFormatsOfBefore) {
    for (int n : {0, 1}) PutKey(n, "ring.key", 0x41);
    for (int n : {0, 1, 0}) {
        EXPECT_EQ(AsHost(n, At("ring.key"), [&] {
                      const std::string said = Is(InitHost(n), VORN_OK, "start");
                      return said + Is(Rotate(), VORN_OK, "rotation");
                  }),
                  "");
        EXPECT_EQ(RowFormat(), "4") << "after host " << n;
        EXPECT_EQ(Bytes(dir_ + "/host" + std::to_string(n) + "/keys.vks")[4], 4);
    }
    EXPECT_EQ(AsHost(1, At("ring.key"), [&] {
                  const uint32_t one = 1;
                  const std::string said = Is(InitHost(1), VORN_OK, "start");
                  return said + Is(PlimDropKeysEx(&one, 1, nullptr), VORN_OK, "drop");
              }),
              "");
    EXPECT_EQ(RowFormat(), "5");
}

// Which key file a host acts on for a row: its own first; the row's path
// only where the policy allows it and, for a row that carries a
// fingerprint, the file there has it. Each case is a new host joining the
// ring of A, whose key file is at "a/ring.key", on a machine with the key
// files of the case, with its own custody at "ring.key".
struct JoinCase {
    const char* name;
    bool fingerprinted;  // the row carries its key's fingerprint (B wrote it)
    bool ownHoldsKey;    // "ring.key" here holds the ring's key, else other bytes
    bool rowPathHere;    // "a/ring.key" here holds the ring's key
    bool policy;         // a policy file names "ring.key" as the one key file
    uint32_t status;
    const char* custody;  // the custody it takes, under Etc()
};

void PrintTo(const JoinCase& c, std::ostream* out) { *out << c.name; }

class KeyPathJoin : public KeyPathTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(KeyPathJoin, TakesTheCustodyOfTheCase) {
    const JoinCase& c = GetParam();
    std::string policyFile;
    if (c.policy) {
        if (::geteuid() != 0) GTEST_SKIP() << "a policy file must be root's; the test runs as another user";
        // Beside the test's binary, which root built: a folder of root's alone all the way up.
        // Every folder on the way must be root's and nobody else's to write: the
        // build tree may lie under a shared folder such as /tmp, /etc does not.
        const fs::path folder = fs::path("/etc") / ("quelt-test-policy-" + ring_);
        fs::create_directories(folder);
        policyFile = (folder / "policy").string();
        std::ofstream(policyFile) << "key-file = " << Etc() << "/ring.key\n";
        ::chmod(folder.c_str(), 0755);
        ::chmod(policyFile.c_str(), 0644);
    }
    PutKey(0, "a/ring.key", 0x41);
    PutKey(1, "ring.key", 0x41);
    EXPECT_EQ(MakeRingAsA(At("a/ring.key")), "");
    if (c.fingerprinted) {
        // B, whose own path differs, writes the fingerprint; A writes its own path back.
        for (const auto& [n, path] : {std::pair<int, const char*>{1, "ring.key"}, {0, "a/ring.key"}}) {
            EXPECT_EQ(AsHost(n, At(path), [&, n = n] {
                          const std::string said = Is(InitHost(n), VORN_OK, "start");
                          return said + Is(Rotate(), VORN_OK, "rotation");
                      }),
                      "");
        }
        ASSERT_EQ(RowFormat(), "6");
    }
    ASSERT_EQ(Row("position(convert_to('a/ring.key', 'UTF8') in store) > 0"), "t")
        << "the row names A's path";
    PutKey(2, "ring.key", c.ownHoldsKey ? 0x41 : 0x5E);
    if (c.rowPathHere) PutKey(2, "a/ring.key", 0x41);
    EXPECT_EQ(AsHost(2, At("ring.key"), [&] {
                  std::string said = Is(InitHost(2), c.status, "the new host's start");
                  if (c.status != VORN_OK) return said;
                  said += Opens("a1", "A under key 1");
                  return said + Is(Custody(), At(c.custody), "its custody");
              }, policyFile),
              "");
    if (!policyFile.empty()) fs::remove_all(fs::path(policyFile).parent_path());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KeyPathJoin,
    ::testing::Values(
        // A row of an older writer, or of a fleet of one path: the own key file is tried first, by its seal.
        JoinCase{"OwnOpensARowWithoutFingerprint", false, true, false, false, VORN_OK, "ring.key"},
        JoinCase{"OwnOpensItWhereThePolicyRefusesTheRowsPath", false, true, true, true, VORN_OK, "ring.key"},
        JoinCase{"OtherwiseTheRowsPathAsBefore", false, false, true, false, VORN_OK, "a/ring.key"},
        JoinCase{"OtherwiseTheRowsPathAsThePolicyAllows", false, false, true, true, VORN_E_CUSTODY_POLICY, ""},
        // A row that carries its fingerprint: nothing is unwrapped under a key file of another.
        JoinCase{"OwnOfTheFingerprint", true, true, false, false, VORN_OK, "ring.key"},
        JoinCase{"OwnOfAnotherFingerprint", true, false, false, false, VORN_E_HOME_OTHER_KEY, ""},
        JoinCase{"TheRowsPathOfTheFingerprint", true, false, true, false, VORN_OK, "a/ring.key"},
        JoinCase{"TheRowsPathWhereThePolicyRefusesIt", true, false, true, true, VORN_E_HOME_OTHER_KEY, ""}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

}  // namespace

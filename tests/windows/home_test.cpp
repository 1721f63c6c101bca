// vorn's home client on Windows against a real PostgreSQL on the loopback,
// which home_test.sh starts (on 127.0.0.1, QUELT_HOME_PORT) and runs this
// program against in three parts: WindowsHome.* with the server up,
// WindowsHomeStopped.* with it stopped, WindowsHomeBack.* with it up again.
// The parts share host a's store, the custody key file and two texts in
// QUELT_HOME_DIR. A second host is this program again (WindowsHomeChild).
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "home_sql.h"
#include "vorn_fixture.h"

namespace {

using Bytes_t = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

constexpr const char kRing[] = "winhome";
constexpr const char kChildVariable[] = "QUELT_HOME_CHILD";

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string Port() { return Variable("QUELT_HOME_PORT"); }
std::string Shared(const std::string& name) { return Variable("QUELT_HOME_DIR") + "/" + name; }

// The server over TCP, as a Windows host of the fleet names it.
std::string Home(const std::string& more = "dbname=postgres user=quelt") {
    return "host=127.0.0.1 port=" + Port() + " " + more;
}

std::string Sql(const std::string& query) { return homesupport::Sql(Home(), query); }

bool Logged(const std::string& text) {
    for (const std::string& line : testsupport::LogMessages()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// libpq's password file where libpq on Windows looks for it:
// %APPDATA%\postgresql\pgpass.conf. What was there is put back at the end.
class DefaultPasswordFile {
public:
    DefaultPasswordFile() {
        char appData[MAX_PATH] = "";
        EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, appData), S_OK);
        folder_ = std::string(appData) + "\\postgresql";
        path_ = folder_ + "\\pgpass.conf";
        std::ifstream in(path_, std::ios::binary);
        had_ = in.good();
        kept_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ~DefaultPasswordFile() {
        if (had_) {
            std::ofstream(path_, std::ios::binary) << kept_;
        } else {
            DeleteFileA(path_.c_str());
        }
    }
    DefaultPasswordFile(const DefaultPasswordFile&) = delete;
    DefaultPasswordFile& operator=(const DefaultPasswordFile&) = delete;

    // Only the given line for this server; null: no file at all.
    void Put(const char* line) const {
        DeleteFileA(path_.c_str());
        if (line == nullptr) return;
        CreateDirectoryA(folder_.c_str(), nullptr);
        std::ofstream(path_, std::ios::binary) << line << "\n";
    }

private:
    std::string folder_;
    std::string path_;
    bool had_ = false;
    std::string kept_;
};

// A listener on the loopback that takes connections and never answers, as a
// server behind a firewall that drops its packets; closing it ends every wait.
class BlackHole {
public:
    BlackHole() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0 && ::listen(socket_, 8) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~BlackHole() {
        closesocket(socket_);
        WSACleanup();
    }
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    int port() const { return port_; }
    // Whether a connection came within ms.
    bool Knocked(int ms) const {
        fd_set waiting;
        FD_ZERO(&waiting);
        FD_SET(socket_, &waiting);
        timeval bound{ms / 1000, (ms % 1000) * 1000};
        return ::select(0, &waiting, nullptr, nullptr, &bound) == 1;
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

class WindowsHomeBase : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        ASSERT_FALSE(Port().empty()) << "run by home_test.sh, which starts the server";
        if (!testsupport::FileExists(KeyFile())) {
            void* stream = table_.openStream(KeyFile().c_str(), 1);
            ASSERT_NE(stream, nullptr);
            const Bytes_t key(32, 0x5A);
            EXPECT_EQ(table_.writeStream(key.data(), key.size(), stream), 1u);
            EXPECT_EQ(table_.closeStream(stream), 0);
        }
        ASSERT_EQ(PlimSetCreationCustodyEx(("file:" + KeyFile()).c_str()), VORN_OK);
    }

    void TearDown() override {
        VornTest::TearDown();
        PlimSetCreationHomeEx(nullptr, nullptr);
        PlimSetCreationCustodyEx(nullptr);
    }

    static std::string KeyFile() { return Shared("custody.key"); }

    // Host name's store: a folder of its own under QUELT_HOME_DIR, as on another machine.
    static uint32_t InitHost(const std::string& name) {
        CreateDirectoryA(Shared(name).c_str(), nullptr);
        return InitWith(Shared(name + "/keys.vks"), Shared(name + "/keys.vks.bak"));
    }

    static uint32_t Rotate() {
        uint32_t id = 0;
        return PlimRotateKeyEx(&id);
    }

    static void Keep(const std::string& name, const Bytes_t& bytes) { testsupport::WriteFileBytes(Shared(name), bytes); }
    static Bytes_t Kept(const std::string& name) {
        Bytes_t bytes;
        EXPECT_TRUE(testsupport::ReadFileBytes(Shared(name), &bytes)) << name;
        return bytes;
    }

    static PlimHomeInfo Look() {
        PlimHomeInfo info{};
        EXPECT_EQ(PlimGetHomeEx(&info), VORN_OK);
        return info;
    }
};

class WindowsHome : public WindowsHomeBase {};
class WindowsHomeChild : public WindowsHomeBase {};
class WindowsHomeStopped : public WindowsHomeBase {};
class WindowsHomeBack : public WindowsHomeBase {};

// Host b: joins the ring that host a made, opens a's text, rotates and
// leaves a text under its new key.
TEST_F(WindowsHomeChild, JoinRotateAndEncrypt) {
    ASSERT_EQ(PlimSetCreationHomeEx(Home().c_str(), kRing), VORN_OK);
    ASSERT_EQ(InitHost("b"), VORN_OK);
    EXPECT_EQ(Decrypt(Kept("from-a")), "made on host a");
    ASSERT_EQ(Rotate(), VORN_OK);
    Keep("from-b", Encrypt("made on host b"));
}

// Two processes, two stores, one row: each opens the other's text; host a
// takes b's rotation through its background look, asked for by the
// decryption of an unknown id, with no look of its own.
TEST_F(WindowsHome, AHostJoinsTheRingAndTheOtherSeesItsRotationInTheBackground) {
    ASSERT_EQ(PlimSetCreationHomeEx(Home().c_str(), kRing), VORN_OK);
    ASSERT_EQ(InitHost("a"), VORN_OK);
    EXPECT_EQ(Sql(std::string("SELECT count(*) FROM public.quelt_ring_v1 WHERE ring_name = '") + kRing + "'"), "1");
    Keep("from-a", Encrypt("made on host a"));

    _putenv_s(kChildVariable, "1");
    EXPECT_EQ(testsupport::RunChild(testsupport::SelfPath(), {"--gtest_filter=WindowsHomeChild.*"}), 0);
    _putenv_s(kChildVariable, "");
    ASSERT_EQ(Sql(std::string("SELECT generation FROM public.quelt_ring_v1 WHERE ring_name = '") + kRing + "'"), "2");

    const Bytes_t fromB = Kept("from-b");
    // Each decryption waits for the look 2 s at most; a machine that is
    // busy enough to miss that gets a few more.
    std::string opened;
    for (int i = 0; i < 10 && opened != "made on host b"; ++i) opened = Decrypt(fromB);
    EXPECT_EQ(opened, "made on host b");
    EXPECT_EQ(Info().keyCount, 2u);
    EXPECT_EQ(Info().generation, 2u);
}

// A host started from its cache whose home never answers: finalisation lets
// the look that waits on it go (it would wait a minute), and the library
// serves the next initialisation as before. The thread ends when the
// listener goes, inside a library that stays loaded.
TEST_F(WindowsHome, FinalisationLetsGoALookThatWaitsOnAHomeThatNeverAnswers) {
    const BlackHole hole;
    ASSERT_NE(hole.port(), 0);
    const std::string silent =
        "host=127.0.0.1 port=" + std::to_string(hole.port()) + " connect_timeout=60 dbname=postgres user=quelt";
    ASSERT_EQ(PlimSetCreationHomeEx(silent.c_str(), kRing), VORN_OK);
    ASSERT_EQ(InitHost("a"), VORN_OK);
    EXPECT_EQ(Decrypt(Kept("from-a")), "made on host a");
    ASSERT_TRUE(hole.Knocked(20000)) << "the background look never connected";
    const Clock::time_point started = Clock::now();
    EXPECT_EQ(PlimFinalizeEx(), VORN_OK);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30)) << "finalisation waited for the look";

    ASSERT_EQ(PlimSetCreationHomeEx(Home().c_str(), kRing), VORN_OK);
    ASSERT_EQ(InitHost("a"), VORN_OK);
    EXPECT_EQ(Decrypt(Kept("from-b")), "made on host b");
    EXPECT_EQ(Look().rowStatus, static_cast<uint32_t>(VORN_OK));
}

// Each way the server turns a Windows host away has its status, libpq's
// words in the log and no password there; the password comes from libpq's
// own place on Windows.
TEST_F(WindowsHome, ALoginTheServerRefusesSaysWhyAndThePasswordFileOfWindowsServes) {
    Sql("GRANT SELECT, INSERT, UPDATE ON public.quelt_ring_v1 TO quelt_pw");  // home_test.sh made the role
    const DefaultPasswordFile passwords;
    const std::string line = "127.0.0.1:" + Port() + ":*:quelt_pw:";
    const struct {
        const char* name;
        std::string home;
        std::string password;  // the password file's line; empty for no file
        uint32_t status;
        const char* words;  // libpq's, in the log
    } cases[] = {
        {"no password file", Home("dbname=postgres user=quelt_pw"), "", VORN_E_HOME_LOGIN, "no password supplied"},
        {"a wrong password", Home("dbname=postgres user=quelt_pw"), line + "wrong-pass-3", VORN_E_HOME_LOGIN,
         "password authentication failed"},
        {"a wrong dbname", Home("dbname=quelt_nosuch user=quelt"), "", VORN_E_HOME_NO_DATABASE,
         "database \"quelt_nosuch\" does not exist"},
        {"the right password", Home("dbname=postgres user=quelt_pw"), line + "right-pass-7", VORN_OK, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        passwords.Put(c.password.empty() ? nullptr : c.password.c_str());
        ASSERT_EQ(PlimSetCreationHomeEx(c.home.c_str(), (std::string("login") + std::to_string(n)).c_str()), VORN_OK);
        testsupport::ResetCounts();
        EXPECT_EQ(InitHost("login" + std::to_string(n++)), c.status);
        if (c.words != nullptr) {
            EXPECT_TRUE(Logged(c.words)) << "libpq's words are not in the log";
        }
        for (const std::string& logged : testsupport::LogMessages()) {
            EXPECT_EQ(logged.find("-pass-"), std::string::npos) << logged;
        }
        PlimFinalizeEx();
    }
}

// libpq on Windows takes a host that is an absolute path as a Unix-socket
// folder, whose rights vorn does not judge there: refused before any
// connection, the folder named; a host with an address of its own is TCP.
TEST_F(WindowsHome, ASocketFolderAsAHostIsRefusedBeforeAnyConnection) {
    const struct {
        std::string home;
        const char* pghost;  // PGHOST for a home that names no host; null: none
        uint32_t status;
        const char* logged;
    } cases[] = {
        // A backslash escapes the next character in a connection string, as libpq reads it.
        {"host=C:\\\\pg dbname=postgres user=quelt", nullptr, VORN_E_HOME_UNREACHABLE, "socket folder C:\\pg refused"},
        {"host='c:/pg' dbname=postgres user=quelt", nullptr, VORN_E_HOME_UNREACHABLE, "socket folder c:/pg refused"},
        {"host=/pg dbname=postgres user=quelt", nullptr, VORN_E_HOME_UNREACHABLE, "socket folder /pg refused"},
        {"host=//srv/pg dbname=postgres user=quelt", nullptr, VORN_E_HOME_UNREACHABLE, "socket folder //srv/pg refused"},
        {"host=@pg dbname=postgres user=quelt", nullptr, VORN_E_HOME_UNREACHABLE, "abstract socket @pg refused"},
        {"host=127.0.0.1,C:/pg port=" + Port() + " dbname=postgres user=quelt", nullptr, VORN_E_HOME_UNREACHABLE,
         "socket folder C:/pg refused"},
        {"port=" + Port() + " dbname=postgres user=quelt", "C:\\pg", VORN_E_HOME_UNREACHABLE,
         "socket folder C:\\pg refused"},
        {"host=C:/pg hostaddr=127.0.0.1 port=" + Port() + " dbname=postgres user=quelt", nullptr, VORN_OK, nullptr},
        {"port=" + Port() + " dbname=postgres user=quelt", "127.0.0.1", VORN_OK, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        _putenv_s("PGHOST", c.pghost != nullptr ? c.pghost : "");
        const std::string ring = "socket" + std::to_string(n);
        ASSERT_EQ(PlimSetCreationHomeEx(c.home.c_str(), ring.c_str()), VORN_OK);
        testsupport::ResetCounts();
        EXPECT_EQ(InitHost(ring), c.status);
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(c.logged)) << "no line says \"" << c.logged << "\"";
        }
        if (c.status != VORN_OK) {
            EXPECT_EQ(Sql("SELECT count(*) FROM public.quelt_ring_v1 WHERE ring_name = '" + ring + "'"), "0");
        }
        PlimFinalizeEx();
        ++n;
    }
    _putenv_s("PGHOST", "");
}

// The server stopped: host a serves its cache, both hosts' texts open and
// new ones are made, and a rotation is refused, no key made.
TEST_F(WindowsHomeStopped, TheCacheServesAndAWriteIsRefused) {
    ASSERT_EQ(InitHost("a"), VORN_OK);
    EXPECT_EQ(Decrypt(Kept("from-a")), "made on host a");
    EXPECT_EQ(Decrypt(Kept("from-b")), "made on host b");
    EXPECT_EQ(Decrypt(Encrypt("while the home is away")), "while the home is away");
    EXPECT_EQ(Rotate(), static_cast<uint32_t>(VORN_E_HOME_UNREACHABLE));
    EXPECT_EQ(Info().keyCount, 2u);
    EXPECT_EQ(Look().rowStatus, static_cast<uint32_t>(VORN_E_HOME_UNREACHABLE));
    Keep("while-away", Encrypt("made while the home was away"));
}

// The server back: host a writes to it again.
TEST_F(WindowsHomeBack, TheHomeTakesWritesAgain) {
    ASSERT_EQ(InitHost("a"), VORN_OK);
    EXPECT_EQ(Decrypt(Kept("while-away")), "made while the home was away");
    ASSERT_EQ(Rotate(), VORN_OK);
    const PlimHomeInfo info = Look();
    EXPECT_EQ(info.rowStatus, static_cast<uint32_t>(VORN_OK));
    EXPECT_EQ(info.rowGeneration, info.cacheGeneration);
    EXPECT_EQ(Info().keyCount, 3u);
}

}  // namespace

// Host b's part runs only in the process that WindowsHome starts for it:
// every other run leaves it out of its filter, so that it is neither run
// nor reported as a test of its own.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (Variable(kChildVariable).empty()) {
        const std::string filter = GTEST_FLAG_GET(filter);
        GTEST_FLAG_SET(filter, filter + (filter.find('-') == std::string::npos ? "-" : ":") + "WindowsHomeChild.*");
    }
    return RUN_ALL_TESTS();
}

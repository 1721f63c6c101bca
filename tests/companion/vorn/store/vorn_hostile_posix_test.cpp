// The key store in hostile surroundings on POSIX systems: a kill at every
// file call, a full disk, processes that each see their own /tmp, a
// read-only mount, and links or second names in place of a copy.
//
// Mount namespaces and tmpfs need root: those tests skip without it. They
// run in forked children, which report the first failed step by exit code.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "file_call_kills_posix.h"
#include "vorn_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes_t = std::vector<unsigned char>;

using testsupport::InChild;
using testsupport::KillAtEveryFileCall;

// A child of its own mount namespace, so that what it mounts nobody else sees.
bool PrivateMounts() {
    // The order matters: the namespace is split off first, and only then are its mounts made
    // private, so the parent's settings stay as they were. Without the second step, mounts made
    // here could still spread to a parent whose mounts are shared.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class HostileStore : public VornTest {
protected:
    static bool Root() { return ::geteuid() == 0; }

    // The first cipher text of a file a child wrote, or empty.
    static Bytes_t Cipher(const std::string& path) {
        // The result of the read is not looked at: a file that was never written leaves the bytes
        // empty, which callers take as a child killed before it got that far.
        Bytes_t bytes;
        testsupport::ReadFileBytes(path, &bytes);
        return bytes;
    }

    static uint32_t Rotate() {
        uint32_t id = 0;
        return PlimRotateKeyEx(&id);
    }
};

TEST_F(HostileStore, AKillAtAnyFileCallOfTheFirstCreationLeavesAStoreThatOpens) {
    // The three functions are the preparation, the work of the child that gets killed, and the
    // check made afterwards in this process. The child's work returns 0 when it ran to its end.
    const int kills = KillAtEveryFileCall(
        [] {}, [&] { return Init() == VORN_OK ? 0 : 1; },
        [&](int at) {
            // Whatever the kill left, be it no file, one copy or both, the next initialisation has
            // to end with one key and two matching copies.
            ASSERT_EQ(Init(), VORN_OK) << "killed at file call " << at;
            EXPECT_EQ(Info().keyCount, 1u);
            EXPECT_EQ(Info().backupMatches, 1);
            ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
            // The folder is emptied so that the next child makes a first creation again. A store
            // left here would turn the later cuts into plain openings.
            for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
        });
    RecordProperty("kills", kills);
    // A lower bound on the cut points, so that the test cannot pass by killing the child before it
    // wrote anything.
    EXPECT_GE(kills, 8) << "too few cut points: the kill never hit the writes";
}

TEST_F(HostileStore, AKillAtAnyFileCallOfARotationLosesNoText) {
    ASSERT_EQ(Init(), VORN_OK);
    const Bytes_t first = Encrypt("before the kills");
    ASSERT_EQ(Rotate(), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const std::string childText = dir_ + "/child-cipher";
    const int kills = KillAtEveryFileCall(
        [&] { std::remove(childText.c_str()); },
        [&] {
            // The child's text lies between two rotations, so that kills in the second one put at
            // risk a key that already has a text under it.
            if (Init() != VORN_OK || Rotate() != VORN_OK) return 1;
            testsupport::WriteFileBytes(childText, Encrypt("under the child's key"));
            return Rotate() == VORN_OK ? 0 : 2;
        },
        [&](int at) {
            // The store is not set back between the kills and gathers keys from one child to the
            // next. That is why no key count is checked here.
            ASSERT_EQ(Init(), VORN_OK) << "killed at file call " << at;
            EXPECT_EQ(Decrypt(first), "before the kills") << at;
            const Bytes_t child = Cipher(childText);
            // No text means that the kill came before the child wrote one. Once there is a text,
            // its key must have reached the files.
            if (!child.empty()) {
                EXPECT_EQ(Decrypt(child), "under the child's key") << at;
            }
            EXPECT_EQ(Info().backupMatches, 1) << at;
            ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        });
    RecordProperty("kills", kills);
    EXPECT_GE(kills, 16);
}

TEST_F(HostileStore, AKillAtAnyFileCallOfADropLosesNoOtherKey) {
    ASSERT_EQ(Init(), VORN_OK);
    // Two rotations leave three keys: this text is under key 1, the next under key 2, and key 3 is
    // active. The child drops key 1.
    const Bytes_t first = Encrypt("under the key that goes");
    ASSERT_EQ(Rotate(), VORN_OK);
    const Bytes_t second = Encrypt("under a key that stays");
    ASSERT_EQ(Rotate(), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const Bytes_t original = Bytes(primary_);
    // The text that Decrypt gives back in place of a plain text when the key was dropped.
    const std::string dropped = "status " + std::to_string(TOLQ_E_KEY_DROPPED);
    const int kills = KillAtEveryFileCall(
        [&] {
            // Each child starts from the same store, so that every cut point of one drop is met.
            testsupport::WriteFileBytes(primary_, original);
            testsupport::WriteFileBytes(backup_, original);
        },
        [&] {
            const uint32_t id = 1;
            return Init() == VORN_OK && PlimDropKeysEx(&id, 1, nullptr) == VORN_OK ? 0 : 1;
        },
        [&](int at) {
            ASSERT_EQ(Init(), VORN_OK) << "killed at file call " << at;
            EXPECT_EQ(Decrypt(second), "under a key that stays") << at;
            // The kill may fall before or after the drop took hold, so both outcomes are right for
            // this text. An unknown key or a store that will not open is not.
            const std::string gone = Decrypt(first);
            EXPECT_TRUE(gone == "under the key that goes" || gone == dropped) << at << ": " << gone;
            EXPECT_EQ(Info().backupMatches, 1) << at;
            ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        });
    RecordProperty("kills", kills);
    EXPECT_GE(kills, 10);
}

// A child rotates, encrypts and drops in a loop and is killed at a random
// moment, 200 times. It notes each text it made, each drop it began and each
// it finished, one write each; after every kill the store opens and each
// text decrypts, unless its key's drop had begun.
TEST_F(HostileStore, RandomKillsDuringRotationsAndDropsLoseOnlyTheKeysDropped) {
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const std::string notes = dir_ + "/notes";
    // Opened before the forks, so that every child inherits it, and in append mode, so that the
    // notes of all lives gather in one file.
    const int fd = ::open(notes.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    auto note = [fd](const std::string& line) {
        const std::string whole = line + "\n";
        // The line goes straight to the kernel in one call. What write has taken outlives a
        // SIGKILL, whereas a line in a stream's buffer would die with the child.
        return ::write(fd, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
    };
    // The loop has no successful end: it returns only when a step failed, with a number that tells
    // which one.
    auto loop = [&](int life) {
        if (Init() != VORN_OK) return 1;
        for (int round = 0;; ++round) {
            uint32_t id = 0;
            if (PlimRotateKeyEx(&id) != VORN_OK) return 2;
            const std::string text = "life " + std::to_string(life) + " round " + std::to_string(round);
            std::ostringstream hex;
            // Two digits a byte, high half first, so that 0x4F becomes "4f". The hex text holds no
            // space, and the reader relies on that to split it from the plain text.
            for (const unsigned char b : Encrypt(text)) hex << std::hex << (b >> 4) << (b & 15);
            if (!note("T " + std::to_string(id) + " " + hex.str() + " " + text)) return 3;
            // Only odd rounds drop a key. Two rotations to one drop let the ring grow, so there
            // are older keys left with texts that must still open.
            if (round % 2 == 0) continue;
            PlimKeyInfo oldest{};
            uint32_t count = 0;
            // One slot is too few on purpose: the ring has at least two keys by now, so the call
            // must refuse and give the count that the second call needs.
            if (PlimListKeysEx(&oldest, 1, &count) != VORN_E_BAD_ARGUMENT || count < 2) return 4;
            std::vector<PlimKeyInfo> keys(count);
            if (PlimListKeysEx(keys.data(), count, &count) != VORN_OK) return 5;
            const uint32_t victim = keys.front().keyId;
            // Noted before the drop, and "D" only after it returned. A kill between the two leaves
            // an "A" alone, for which the check accepts either outcome.
            if (!note("A " + std::to_string(victim))) return 6;
            if (PlimDropKeysEx(&victim, 1, nullptr) != VORN_OK) return 7;
            if (!note("D " + std::to_string(victim))) return 8;
        }
    };
    // The fixed seed gives the same delays in each run, though where a kill lands still depends on
    // the machine's speed.
    std::mt19937 random(20261224);
    std::uniform_int_distribution<int> moment(0, 30000);
    const std::string dropped = "status " + std::to_string(TOLQ_E_KEY_DROPPED);
    std::size_t texts = 0;
    for (int life = 0; life < 200; ++life) {
        const auto notedBefore = fs::file_size(notes);
        // A fork copies whatever the streams still hold, so they are emptied first and nothing can
        // be printed twice.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        // _exit ends the child without running the exit handlers and static destructors it shares
        // with the test process.
        if (pid == 0) ::_exit(loop(life));
        ASSERT_GT(pid, 0);
        // Every other life is cut only once it has made a text, so that a slow
        // disk still sees kills inside the loop and not only at its start.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Even lives skip this wait and may be cut as early as their initialisation. The deadline
        // keeps a child that never notes anything from hanging the test.
        while (life % 2 == 1 && fs::file_size(notes) == notedBefore && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child that returned from its loop before the signal has met a failure, and its exit
        // code names the step: 7, for one, is a drop that did not succeed.
        ASSERT_TRUE(WIFSIGNALED(status)) << "life " << life << " ended by itself with " << WEXITSTATUS(status);

        ASSERT_EQ(Init(), VORN_OK) << "life " << life;
        // The notes are read from the start after each kill, so texts from earlier lives are tried
        // again after all the later rotations, drops and kills.
        std::ifstream in(notes);
        std::set<uint32_t> begun;
        std::set<uint32_t> done;
        std::vector<std::pair<uint32_t, std::string>> made;  // key id, then "hex text"
        std::string kind;
        uint32_t id = 0;
        while (in >> kind >> id) {
            std::string rest;
            std::getline(in, rest);
            if (kind == "A") begun.insert(id);
            if (kind == "D") done.insert(id);
            // What is left of a "T" line begins with the space after the id, which is cut off
            // here. For the other two kinds nothing is left.
            if (kind == "T") made.emplace_back(id, rest.substr(1));
        }
        texts = made.size();
        for (const auto& [key, line] : made) {
            const std::size_t space = line.find(' ');
            Bytes_t cipher;
            // Takes the digits in pairs up to the first space: "4f" gives the byte 79.
            for (std::size_t i = 0; i + 1 < space; i += 2) cipher.push_back(static_cast<unsigned char>(std::stoi(line.substr(i, 2), nullptr, 16)));
            const std::string text = line.substr(space + 1);
            const std::string got = Decrypt(cipher);
            // A finished drop must hold, a drop only begun may have gone either way, and a key
            // with neither note must still open its text.
            if (done.count(key) != 0) {
                EXPECT_EQ(got, dropped) << "life " << life << ", key " << key;
            } else if (begun.count(key) != 0) {
                EXPECT_TRUE(got == text || got == dropped) << "life " << life << ", key " << key << ": " << got;
            } else {
                ASSERT_EQ(got, text) << "life " << life << ", key " << key;
            }
        }
        ASSERT_EQ(Info().backupMatches, 1) << "life " << life;
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    }
    ::close(fd);
    RecordProperty("texts", static_cast<int>(texts));
    EXPECT_GE(texts, 100u) << "the kills came before the loop got going";
}

// A tmpfs filled to the last byte, under the store's folder.
class FullDisk : public HostileStore {
protected:
    // Whole blocks first, then single bytes, because the disk may refuse a block while a few bytes
    // are still free. A short write counts as progress, and the loops end at the first write that
    // stores nothing.
    static bool Fill(const std::string& filler) {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0) return false;
        char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        while (::write(fd, block, 1) > 0) {
        }
        ::close(fd);
        return true;
    }
};

TEST_F(FullDisk, NeitherFirstCreationNorRotationLeavesAStoreThatWillNotOpen) {
    if (!Root()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string disk = dir_ + "/disk";
    ASSERT_TRUE(testsupport::MakeDirectory(disk));
    const std::string filler = disk + "/filler";
    const std::string primary = disk + "/keys.vks";
    const std::string backup = disk + "/keys.vks.bak";
    // Each step has its own code, so a failure in the child shows in the parent as the number of
    // the step that went wrong.
    const int code = InChild([&] {
        if (!PrivateMounts() || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) return 10;
        if (!Fill(filler)) return 11;
        // With no room at all the creation has to fail as an input or output error; the next two
        // steps free the space and try the same paths again.
        if (InitWith(primary, backup) != VORN_E_IO) return 12;
        std::remove(filler.c_str());
        if (InitWith(primary, backup) != VORN_OK) return 13;  // not bricked by the failed first creation
        const Bytes_t cipher = Encrypt("written before the disk filled");
        if (!Fill(filler)) return 14;
        if (Rotate() != VORN_E_IO) return 15;
        // Opened anew, the store is read from what the failed rotation left on the full disk, and
        // the text from before must still open.
        if (PlimFinalizeEx() != VORN_OK || InitWith(primary, backup) != VORN_OK) return 16;
        if (Decrypt(cipher) != "written before the disk filled") return 17;
        std::remove(filler.c_str());
        if (Rotate() != VORN_OK || Decrypt(cipher) != "written before the disk filled") return 18;
        return PlimFinalizeEx() == VORN_OK ? 0 : 19;
    });
    EXPECT_EQ(code, 0);
}

constexpr int kRounds = 40;

TEST_F(HostileStore, ProcessesThatEachSeeTheirOwnTmpLoseNoKey) {
    if (!Root()) GTEST_SKIP() << "a private /tmp needs root";
    // The tmpfs that each child mounts over /tmp would hide a store that lies there, and the two
    // would no longer work on the same files.
    if (dir_.rfind("/tmp", 0) == 0) GTEST_SKIP() << "the store itself is under /tmp";
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    auto writer = [&](int index) {
        return [=, this] {
            // From here on, what one process puts under /tmp the other cannot see, so a lock kept
            // there would not hold between them.
            if (!PrivateMounts() || ::mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0) return 10;
            if (Init() != VORN_OK) return 11;
            for (int round = 0; round < kRounds; ++round) {
                // Both processes rotate the same store at the same time. If one wrote its ring
                // over the other's, keys would be missing and the texts under them would not open.
                if (Rotate() != VORN_OK) return 12;
                const std::string name = std::to_string(index) + "-" + std::to_string(round);
                testsupport::WriteFileBytes(dir_ + "/cipher-" + name, Encrypt(name));
            }
            return PlimFinalizeEx() == VORN_OK ? 0 : 13;
        };
    };
    std::vector<pid_t> pids;
    // Both children are started before either is waited for, so that their rotations can overlap.
    for (int index = 0; index < 2; ++index) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(writer(index)());
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (const pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_EQ(Init(), VORN_OK);
    int lost = 0;
    for (int index = 0; index < 2; ++index) {
        for (int round = 0; round < kRounds; ++round) {
            const std::string name = std::to_string(index) + "-" + std::to_string(round);
            if (Decrypt(Bytes(dir_ + "/cipher-" + name)) != name) ++lost;
        }
    }
    EXPECT_EQ(lost, 0);
    // The first key and 40 rotations from each of two processes make 81. A rotation lost to the
    // other process would leave fewer, even if all texts opened.
    EXPECT_EQ(Info().keyCount, 1u + 2 * kRounds);
}

TEST_F(HostileStore, AReadOnlyMountStillDecryptsAndRefusesEveryWrite) {
    if (!Root()) GTEST_SKIP() << "a read-only bind mount needs root";
    ASSERT_EQ(Init(), VORN_OK);
    const Bytes_t cipher = Encrypt("readable from a read-only mount");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    // With the lock file left by a writer, and without one.
    for (const bool lockFileExists : {true, false}) {
        // Removed here in the parent, where the folder can still be written; inside the child it
        // is read-only.
        if (!lockFileExists) std::remove((primary_ + ".lock").c_str());
        const int code = InChild([&] {
            // The folder is bound onto itself and then remounted read-only. It takes two calls
            // because Linux does not apply the read-only flag while making the bind mount.
            if (!PrivateMounts() || ::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                return 10;
            }
            if (Init() != VORN_OK) return 11;
            if (Decrypt(cipher) != "readable from a read-only mount") return 12;
            if (Decrypt(Encrypt("new text, old key")) != "new text, old key") return 13;
            // Encrypting needs only a key that is already there, whereas a rotation has to write.
            // The refused rotation must not leave a new key in memory either, hence the key count
            // below.
            if (Rotate() != VORN_E_READ_ONLY) return 14;
            PlimKeyRingInfo info{};
            if (PlimGetKeyRingInfoEx(&info) != VORN_OK || info.keyCount != 1) return 15;
            return PlimFinalizeEx() == VORN_OK ? 0 : 16;
        });
        EXPECT_EQ(code, 0) << (lockFileExists ? "with" : "without") << " a lock file";
    }
}

TEST_F(HostileStore, ALinkInPlaceOfACopyIsRefusedAndItsTargetLeftAlone) {
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const std::string victim = dir_ + "/victim";
    testsupport::WriteFileBytes(victim, {'n', 'o', 't', ' ', 'k', 'e', 'y', 's'});
    // Rights wider than the owner's, so that any tightening of them through the link would show.
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    for (const std::string* copy : {&backup_, &primary_}) {
        const Bytes_t kept = Bytes(*copy);
        std::remove(copy->c_str());
        ASSERT_EQ(::symlink(victim.c_str(), copy->c_str()), 0);
        testsupport::ResetCounts();
        EXPECT_EQ(Init(), VORN_E_STORE_UNREADABLE) << *copy;
        // Opening, restoring or changing rights through the link would reach this file, so both
        // its bytes and its mode are compared.
        EXPECT_EQ(Bytes(victim), Bytes_t({'n', 'o', 't', ' ', 'k', 'e', 'y', 's'}));
        EXPECT_EQ(testsupport::FileMode(victim), 0644u);
        bool named = false;
        for (const std::string& line : testsupport::LogMessages()) {
            // The path and the reason have to stand in the same log line, so that a reader learns
            // which copy is the link.
            named = named || (line.find(*copy) != std::string::npos && line.find("symbolic link") != std::string::npos);
        }
        EXPECT_TRUE(named) << "no log line names " << *copy;
        // This removes the link and not its target. Writing the kept bytes without it would put
        // them into the victim and leave the link in place.
        std::remove(copy->c_str());
        testsupport::WriteFileBytes(*copy, kept);
    }
}

TEST_F(HostileStore, OneFileUnderTwoNamesIsRefused) {
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const Bytes_t kept = Bytes(primary_);
    using MakeName = int (*)(const char*, const char*);
    // Both calls take the existing name first and the new one second, so one loop covers a hard
    // link and a symbolic one. A link to the other copy is answered as a bad argument, unlike the
    // link to a stranger's file in the test above.
    for (const MakeName make : {static_cast<MakeName>(::link), static_cast<MakeName>(::symlink)}) {
        std::remove(backup_.c_str());
        ASSERT_EQ(make(primary_.c_str(), backup_.c_str()), 0);
        EXPECT_EQ(Init(), VORN_E_BAD_ARGUMENT);
        EXPECT_EQ(Bytes(primary_), kept);
    }
}

// A custody key file of 32 bytes, the owner's alone.
std::string MakeKeyFile(const std::string& dir, const char* name) {
    const std::string path = dir + "/" + name;
    Bytes_t key(32);
    // A fixed pattern cut to a byte: i = 0 gives 11, i = 1 gives 48, and i = 7 gives 270 - 256 =
    // 14.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 37 + 11);
    testsupport::WriteFileBytes(path, key);
    // Set explicitly because the store refuses a key file that others may read.
    EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
    return path;
}

TEST_F(HostileStore, AKillAtAnyFileCallOfARewrapLeavesAStoreThatOpensUnderTheOldOrTheNewCustody) {
    const std::string custody = "file:" + MakeKeyFile(dir_, "custody.key");
    ASSERT_EQ(Init(), VORN_OK);
    const Bytes_t text = Encrypt("through every custody");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const int kills = KillAtEveryFileCall(
        [] {},
        [&] {
            // Two rewraps, into the key file and back to none, so a cut can leave either custody.
            // The next child starts from whichever was left, as nothing sets the store back.
            if (Init() != VORN_OK || PlimRewrapEx(custody.c_str()) != VORN_OK) return 1;
            return PlimRewrapEx("none") == VORN_OK ? 0 : 2;
        },
        [&](int at) {
            ASSERT_EQ(Init(), VORN_OK) << "killed at file call " << at;
            // The check does not ask which custody the store is in, only that it opens, holds its
            // one key and has two matching copies.
            EXPECT_EQ(Decrypt(text), "through every custody") << at;
            EXPECT_EQ(Info().backupMatches, 1) << at;
            EXPECT_EQ(Info().keyCount, 1u) << at;
            ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        });
    RecordProperty("kills", kills);
    EXPECT_GE(kills, 16);
}

TEST_F(HostileStore, AKeyFileOthersMayReadOrThatIsALinkIsRefusedAndLeftAsItIs) {
    const std::string key = MakeKeyFile(dir_, "custody.key");
    ASSERT_EQ(PlimSetCreationCustodyEx(("file:" + key).c_str()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimSetCreationCustodyEx(nullptr), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const Bytes_t store = Bytes(primary_);

    // Read access for the group is enough for a refusal.
    ASSERT_EQ(::chmod(key.c_str(), 0640), 0);
    EXPECT_EQ(Init(), VORN_E_CUSTODY_KEY_RIGHTS);
    EXPECT_EQ(testsupport::FileMode(key), 0640u) << "the key file's rights were changed";
    // Set right again, so that the next refusal can only be due to the link.
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);

    const std::string moved = dir_ + "/moved.key";
    ASSERT_EQ(::rename(key.c_str(), moved.c_str()), 0);
    // The link leads to the right key with the right mode, so the key itself gives no cause to
    // refuse.
    ASSERT_EQ(::symlink(moved.c_str(), key.c_str()), 0);
    EXPECT_EQ(Init(), VORN_E_CUSTODY_KEY_LINK);
    EXPECT_EQ(Bytes(primary_), store);
    EXPECT_EQ(Bytes(backup_), store);
}

// Copied to a folder whose process has no way to the key file, the store
// opens nowhere, and no key is made over it.
TEST_F(HostileStore, ACopiedSealedStoreOpensNowhereWithoutItsKeyFile) {
    const std::string keys = dir_ + "/keys";
    ASSERT_TRUE(testsupport::MakeDirectory(keys));
    const std::string key = MakeKeyFile(keys, "custody.key");
    ASSERT_EQ(PlimSetCreationCustodyEx(("file:" + key).c_str()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimSetCreationCustodyEx(nullptr), VORN_OK);
    const Bytes_t text = Encrypt("stays at home");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const std::string elsewhere = dir_ + "/elsewhere";
    ASSERT_TRUE(testsupport::MakeDirectory(elsewhere));
    const std::string primary = elsewhere + "/keys.vks", backup = elsewhere + "/keys.vks.bak";
    testsupport::WriteFileBytes(primary, Bytes(primary_));
    testsupport::WriteFileBytes(backup, Bytes(backup_));
    const Bytes_t copied = Bytes(primary);
    // Where the copy went, the folder of key files lacks this key.
    const std::string away = dir_ + "/away.key";
    // The copied store still names the key file by its old path, so moving that file away is
    // enough to put the key out of reach.
    ASSERT_EQ(::rename(key.c_str(), away.c_str()), 0);
    testsupport::ResetCounts();
    EXPECT_EQ(InitWith(primary, backup), VORN_E_CUSTODY_KEY);
    EXPECT_NE(Decrypt(text), "stays at home");
    EXPECT_EQ(Bytes(primary), copied);
    EXPECT_EQ(Bytes(backup), copied);
    EXPECT_EQ(testsupport::Count(testsupport::kFillRandom), 0) << "a key was made";
    ASSERT_EQ(::rename(away.c_str(), key.c_str()), 0);
    // The same copied files open once the key file is back, which shows that the missing key was
    // the only obstacle.
    ASSERT_EQ(InitWith(primary, backup), VORN_OK) << "with its key file the copy opens";
    EXPECT_EQ(Decrypt(text), "stays at home");
}

// A flood of texts naming forged ids above the highest costs no file read
// while the files stay as they were, and a rotation elsewhere is still found.
TEST_F(HostileStore, ForgedIdsAboveTheHighestCostNoReadUntilTheFilesChange) {
    ASSERT_EQ(Init(), VORN_OK);
    testsupport::ResetCounts();
    unsigned char key[VORN_KEY_BYTES];
    // The new store has key 1 alone, so the 10000 ids from 2 to 10001 are all above the highest.
    for (uint32_t forged = 2; forged < 10002; ++forged) ASSERT_EQ(PlimGetKeyEx(forged, key), VORN_E_UNKNOWN_KEY);
    EXPECT_EQ(testsupport::Count(testsupport::kOpenStream), 0);
    EXPECT_EQ(testsupport::Count(testsupport::kEnterFileLock), 0);
    // Each unknown id costs one fingerprint of each copy, 20000 in all, and neither a lock nor an
    // opened file.
    EXPECT_EQ(testsupport::Count(testsupport::kFileFingerprint), 2 * 10000);

    // Another process rotates: the new key is found, with one read of each copy.
    ASSERT_EQ(InChild([] { return Rotate() == VORN_OK ? 0 : 1; }), 0);
    testsupport::ResetCounts();
    EXPECT_EQ(PlimGetKeyEx(2, key), VORN_OK);
    EXPECT_EQ(testsupport::Count(testsupport::kOpenStream), 2);
}

}  // namespace

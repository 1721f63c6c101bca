// A fixture that registers the system's real callback table with vorn,
// wrapped for counting and fault injection, over a fresh key-store folder.
#ifndef QUELT_TEST_VORN_FIXTURE_H
#define QUELT_TEST_VORN_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callbacks/services.h"
#include "temp_dir.h"
#include "tolq.h"
#include "vorn.h"
#include "wrapped_table.h"

// Gives each test a new folder with paths for a primary and a backup store, and registers both
// wrapped tables, but leaves vorn uninitialised: a test calls Init itself, so it can place store
// files of its own first. The base tables are installed once for the suite. Info, Encrypt and
// Decrypt work on the one ring vorn holds for the process, so they need a successful Init before
// them and see the store loaded last. TearDown finalises, so a test need not.
class VornTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CallbackTable real;
        quelt::BuildCallbackTable(&real);
        VornServices services;
        quelt::BuildVornServices(&services);
        testsupport::InstallBase(real, services);
    }

    void SetUp() override {
        testsupport::ClearFaults();
        testsupport::ResetCounts();
        dir_ = testsupport::MakeTempDir("vorn");
        primary_ = dir_ + "/keys.vks";
        backup_ = dir_ + "/keys.vks.bak";
        table_ = testsupport::WrappedTable();
        services_ = testsupport::WrappedServices();
        ASSERT_EQ(PlimRegFuncEx(&table_), VORN_OK);
        ASSERT_EQ(PlimRegServicesEx(&services_), VORN_OK);
    }

    // Faults go first, so that none set by the test acts on the finalisation. Its status is
    // ignored, since a test may end with vorn already finalised or never initialised.
    void TearDown() override {
        testsupport::ClearFaults();
        PlimFinalizeEx();
    }

    uint32_t Init() { return InitWith(primary_, backup_); }

    static uint32_t InitWith(const std::string& primary, const std::string& backup) {
        const KeyStoreFiles files{primary.c_str(), backup.c_str(), nullptr};
        return PlimInitializeEx(1, &files, nullptr, nullptr);
    }

    static std::vector<unsigned char> Bytes(const std::string& path) {
        std::vector<unsigned char> bytes;
        EXPECT_TRUE(testsupport::ReadFileBytes(path, &bytes)) << path;
        return bytes;
    }

    static PlimKeyRingInfo Info() {
        PlimKeyRingInfo info{};
        EXPECT_EQ(PlimGetKeyRingInfoEx(&info), VORN_OK);
        return info;
    }

    // The length goes in as the buffer's room. The whole buffer is returned, not cut to the length
    // that comes back, so callers rely on a cipher text being exactly TOLQ_OVERHEAD bytes longer
    // than its plain text.
    static std::vector<unsigned char> Encrypt(const std::string& text) {
        std::vector<unsigned char> cipher(text.size() + TOLQ_OVERHEAD);
        uint32_t len = static_cast<uint32_t>(cipher.size());
        EXPECT_EQ(TolqEncryptEx(0, 9, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<uint32_t>(text.size()), cipher.data(), &len),
                  TOLQ_OK);
        return cipher;
    }

    // The plain text, or the status as text when decryption refused.
    static std::string Decrypt(const std::vector<unsigned char>& cipher) {
        // The spare byte keeps the buffer from being empty even for an empty cipher text.
        std::vector<unsigned char> plain(cipher.size() + 1);
        uint32_t len = static_cast<uint32_t>(plain.size());
        const uint32_t status =
            TolqDecryptEx(0, cipher.data(), static_cast<uint32_t>(cipher.size()), plain.data(), &len);
        if (status != TOLQ_OK) return "status " + std::to_string(status);
        return std::string(plain.begin(), plain.begin() + len);
    }

    std::string dir_;
    std::string primary_;
    std::string backup_;
    CallbackTable table_{};
    VornServices services_{};
};

#endif

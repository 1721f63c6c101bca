// The byte reader and writer that vorn's store layouts and tolq's cipher-text
// header go through: little-endian fields, and a read or write that does not
// fit fails without moving or writing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "byte_cursor.h"

namespace {

using companion::ByteReader;
using companion::ByteWriter;

const unsigned char kFields[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0xFF};

TEST(ByteCursor, ReadsLittleEndianFieldsInOrder) {
    ByteReader in(kFields, sizeof kFields);
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    const unsigned char* rest = nullptr;
    ASSERT_TRUE(in.GetU8(&u8) && in.GetU16LE(&u16) && in.GetU32LE(&u32) && in.GetU64LE(&u64));
    EXPECT_EQ(u8, 0x01);
    EXPECT_EQ(u16, 0x0302);
    EXPECT_EQ(u32, 0x07060504u);
    EXPECT_EQ(u64, 0x0F0E0D0C0B0A0908u);
    ASSERT_TRUE(in.GetBytes(&rest, 3));
    EXPECT_EQ(rest, kFields + 15) << "points into the span";
    EXPECT_EQ(in.Left(), 0u);
}

// Every width one byte short, at the end of a span: refused, nothing taken.
TEST(ByteCursor, AReadPastTheEndFailsAndTakesNothing) {
    for (std::size_t left = 0; left < 8; ++left) {
        ByteReader in(kFields + sizeof kFields - left, left);
        std::uint64_t u64 = 7;
        std::uint32_t u32 = 7;
        unsigned char copy[9] = {};
        ByteReader span;
        EXPECT_FALSE(in.GetU64LE(&u64)) << left;
        EXPECT_EQ(u64, 7u) << "untouched";
        if (left < 4) {
            EXPECT_FALSE(in.GetU32LE(&u32)) << left;
        }
        EXPECT_FALSE(in.CopyBytes(copy, left + 1));
        EXPECT_FALSE(in.GetSpan(&span, left + 1));
        EXPECT_FALSE(in.Skip(left + 1));
        EXPECT_EQ(in.Left(), left) << "nothing taken";
        EXPECT_TRUE(in.Skip(left));
        EXPECT_TRUE(in.Skip(0)) << "nothing more is always there";
    }
    ByteReader outer(kFields, sizeof kFields);
    ByteReader inner;
    ASSERT_TRUE(outer.Skip(2) && outer.GetSpan(&inner, 4));
    std::uint64_t u64 = 0;
    EXPECT_FALSE(inner.GetU64LE(&u64)) << "a span ends where it was cut, not where its parent does";
    EXPECT_EQ(outer.Left(), sizeof kFields - 6);
}

TEST(ByteCursor, WritesWhatTheReaderReads) {
    unsigned char buffer[2 + 4 + 8 + 3 + 2 + 1] = {};
    ByteWriter out(buffer, sizeof buffer);
    unsigned char* later = nullptr;
    ASSERT_TRUE(out.PutU16LE(0xBEEF) && out.PutU32LE(0xDEADBEEFu) && out.PutU64LE(0x0123456789ABCDEFu) &&
                out.PutBytes(kFields, 3) && out.PutZeros(2) && out.Reserve(&later, 1));
    EXPECT_EQ(later, buffer + sizeof buffer - 1);
    *later = 0x5A;
    EXPECT_EQ(out.Written(), sizeof buffer);
    const std::vector<unsigned char> expected = {0xEF, 0xBE, 0xEF, 0xBE, 0xAD, 0xDE, 0xEF, 0xCD, 0xAB, 0x89,
                                                 0x67, 0x45, 0x23, 0x01, 0x01, 0x02, 0x03, 0x00, 0x00, 0x5A};
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + sizeof buffer), expected);
}

// A put past the end writes nothing, and every put after it fails too, so a
// run of puts is checked once at its end.
TEST(ByteCursor, AWritePastTheEndFailsWritesNothingAndStaysFailed) {
    unsigned char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    ByteWriter out(buffer, 6);
    ASSERT_TRUE(out.PutU32LE(0));
    EXPECT_FALSE(out.PutU32LE(0x11111111u));
    EXPECT_EQ(buffer[4], 0xEE) << "nothing of it written";
    EXPECT_EQ(buffer[6], 0xEE) << "nor past the writer's end";
    EXPECT_EQ(out.Written(), 4u);
    EXPECT_FALSE(out.Ok());
    EXPECT_FALSE(out.PutU8(0)) << "failed for good, though one byte would fit";
    EXPECT_FALSE(out.PutZeros(0));
    EXPECT_EQ(buffer[4], 0xEE);

    ByteWriter exact(buffer, 8);
    EXPECT_TRUE(exact.PutU64LE(0) && exact.PutBytes(nullptr, 0) && exact.Ok()) << "an exact fit is no failure";
}

}  // namespace

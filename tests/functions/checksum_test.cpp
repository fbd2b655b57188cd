// The checksum functions and the members that every class shares, against
// published check values and zlib's own crc32 and adler32.
#include "plugin_fixture.h"
#include "zlib_ref.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

using hostsim::Value;
using zptest::AsInteger;
using zptest::PluginTest;

using zptest::ZAdler;
using zptest::ZCrc;

class ChecksumTest : public PluginTest {
protected:
    int32_t crcString(int32_t start, const hostsim::String& s) {
        return host().call("CRC32StringVXQ", {start, s}).asInteger();
    }
    int32_t adlerString(int32_t start, const hostsim::String& s) {
        return host().call("Adler32StringVXQ", {start, s}).asInteger();
    }
    int32_t crcMemory(int32_t start, const hostsim::MemoryBlock& m, int32_t offset, int32_t length) {
        return host().call("CRC32MemoryVXQ", {start, m, offset, length}).asInteger();
    }
    int32_t adlerMemory(int32_t start, const hostsim::MemoryBlock& m, int32_t offset,
                        int32_t length) {
        return host().call("Adler32MemoryVXQ", {start, m, offset, length}).asInteger();
    }
    hostsim::MemoryBlock block(const std::string& bytes) {
        hostsim::MemoryBlock m = host().newMemoryBlock(static_cast<int32_t>(bytes.size()));
        if (!bytes.empty()) std::memcpy(m.data(), bytes.data(), bytes.size());
        return m;
    }
};

TEST_F(ChecksumTest, PublishedCheckValues) {
    // The CRC-32 check value has its top bit set, so a script sees it negative.
    EXPECT_EQ(crcString(0, str("123456789")), AsInteger(0xCBF43926u));
    EXPECT_LT(crcString(0, str("123456789")), 0);
    EXPECT_EQ(adlerString(1, str("Wikipedia")), AsInteger(0x11E60398u));
    EXPECT_EQ(adlerString(1, str("123456789")), AsInteger(0x091E01DEu));
}

TEST_F(ChecksumTest, PiecesChainThroughTheStartValue) {
    const std::string data = zptest::RandomBytes(10000, 3);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{5552}, std::size_t{9999}}) {
        const std::string a = data.substr(0, cut), b = data.substr(cut);
        const hostsim::String sa = str(a), sb = str(b);
        const int32_t crc = crcString(crcString(0, sa), sb);
        const int32_t adler = adlerString(adlerString(1, sa), sb);
        EXPECT_EQ(crc, ZCrc(0, data)) << cut;
        EXPECT_EQ(adler, ZAdler(1, data)) << cut;
    }
}

TEST_F(ChecksumTest, NilStringLeavesTheStartValueToZlib) {
    for (uint32_t start : {0u, 1u, 0xCBF43926u, 0xFFFFFFFFu, 0x12345678u}) {
        EXPECT_EQ(crcString(AsInteger(start), hostsim::String()), AsInteger(start));
        EXPECT_EQ(adlerString(AsInteger(start), hostsim::String()), ZAdler(start, ""));
    }
    // Each 16-bit half is reduced modulo 65521: -1 comes back as 14 and 14.
    EXPECT_EQ(adlerString(-1, hostsim::String()), 0x000E000E);
    EXPECT_EQ(adlerString(1, hostsim::String()), 1);
}

TEST_F(ChecksumTest, MemoryRangeEqualsTheStringOfTheSameBytes) {
    const std::string bytes = "0123456789abcdef";
    const hostsim::MemoryBlock m = block(bytes);
    for (uint32_t start : {0u, 1u, 0xDEADBEEFu}) {
        const int32_t s = AsInteger(start);
        EXPECT_EQ(crcMemory(s, m, 2, 3), crcString(s, str("234")));
        EXPECT_EQ(adlerMemory(s, m, 2, 3), adlerString(s, str("234")));
        EXPECT_EQ(crcMemory(s, m, 0, 16), ZCrc(start, bytes));
        EXPECT_EQ(adlerMemory(s, m, 0, 16), ZAdler(start, bytes));
        // An empty range gives the start value back, as the nil string does.
        EXPECT_EQ(crcMemory(s, m, 5, 0), s);
        EXPECT_EQ(adlerMemory(s, m, 16, 0), ZAdler(start, ""));
    }
}

TEST_F(ChecksumTest, NilBlockGivesTheInitialValue) {
    for (int32_t start : {0, 1, -1, 12345}) {
        for (int32_t length : {0, 1, 100}) {
            EXPECT_EQ(crcMemory(start, hostsim::MemoryBlock(), 0, length), 0);
            EXPECT_EQ(adlerMemory(start, hostsim::MemoryBlock(), 7, length), 1);
        }
    }
}

TEST_F(ChecksumTest, RangesOutsideTheBlockReadNothing) {
    // Each of these would read outside the 16-byte block; the start value
    // comes back bit for bit (and AddressSanitizer sees no stray read). The
    // start values include halves of 65521 and more, which adler32 would
    // reduce if it were handed an empty range.
    const hostsim::MemoryBlock m = block("0123456789abcdef");
    const int32_t max = std::numeric_limits<int32_t>::max();
    const struct {
        int32_t offset, length;
    } ranges[] = {{-1, 1}, {0, -1}, {-5, -5}, {0, 17}, {15, 2}, {16, 1},
                  {17, 0}, {max, 1}, {1, max}, {std::numeric_limits<int32_t>::min(), 4}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(std::to_string(r.offset) + ", " + std::to_string(r.length));
        for (uint32_t start : {0x1234u, 0xFFFFFFFFu, 0xFFF1FFF1u, 0x0001FFF1u}) {
            EXPECT_EQ(crcMemory(AsInteger(start), m, r.offset, r.length), AsInteger(start));
            EXPECT_EQ(adlerMemory(AsInteger(start), m, r.offset, r.length), AsInteger(start));
        }
    }
    // The last byte is still inside.
    EXPECT_EQ(crcMemory(0, m, 15, 1), ZCrc(0, "f"));
}

// A host that cannot tell a block's size: the caller's range is used as
// given, so ranges inside the block still work.
class NoBlockSizeTest : public ChecksumTest {
protected:
    void prepare(hostsim::Host& h) override { h.removeEntryPoint("memoryBlockGetSize"); }
};

TEST_F(NoBlockSizeTest, InRangeChecksumsAreUnchanged) {
    const hostsim::MemoryBlock m = block("0123456789abcdef");
    EXPECT_EQ(crcMemory(0, m, 2, 3), ZCrc(0, "234"));
    EXPECT_EQ(adlerMemory(1, m, 0, 16), ZAdler(1, "0123456789abcdef"));
    EXPECT_EQ(crcMemory(77, m, 4, 0), 77);
}

TEST_F(NoBlockSizeTest, NegativeRangesStillReadNothing) {
    // Without the size only the end of the block is unknown: a negative
    // offset or length is outside every block, and zlib is not handed it.
    const hostsim::MemoryBlock m = block("0123456789abcdef");
    const struct {
        int32_t offset, length;
    } ranges[] = {{-1, 1}, {0, -1}, {-5, -5}, {std::numeric_limits<int32_t>::min(), 4}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(std::to_string(r.offset) + ", " + std::to_string(r.length));
        EXPECT_EQ(crcMemory(0x1234, m, r.offset, r.length), 0x1234);
        EXPECT_EQ(adlerMemory(AsInteger(0xFFF1FFF1u), m, r.offset, r.length),
                  AsInteger(0xFFF1FFF1u));
    }
}

TEST_F(ChecksumTest, SharedMembersBehaveAlikeOnEveryClassAndState) {
    const std::string version = zlibVersion();
    for (const char* cls : {"ZLibCompressVXQ", "ZLibDecompressVXQ", "GZipFileVXQ"}) {
        SCOPED_TRACE(cls);
        const hostsim::Object o = host().create(cls);
        EXPECT_EQ(host().invoke(o, "CRC32", {0, str("123456789")}).asInteger(),
                  AsInteger(0xCBF43926u));
        EXPECT_EQ(host().invoke(o, "Adler32", {1, str("Wikipedia")}).asInteger(),
                  AsInteger(0x11E60398u));
        EXPECT_EQ(host().invoke(o, "Adler32", {-1, hostsim::String()}).asInteger(), 0x000E000E);
        const Value v = host().get(o, "Version");
        EXPECT_EQ(v.asString().bytes(), version);
        EXPECT_EQ(v.asString().encoding(), 0x0600u);
        host().invoke(o, "Close");
        EXPECT_EQ(host().invoke(o, "CRC32", {0, str("123456789")}).asInteger(),
                  AsInteger(0xCBF43926u));
        EXPECT_EQ(host().get(o, "Version").asString().bytes(), version);
        const hostsim::ClassInfo* info = host().findClass(cls);
        ASSERT_NE(info, nullptr);
        ASSERT_GE(info->methods.size(), 2u);
        EXPECT_EQ(info->methods[info->methods.size() - 2].decl.text,
                  "Adler32(start as integer, data as string) as integer");
        EXPECT_EQ(info->methods.back().decl.text,
                  "CRC32(start as integer, data as string) as integer");
        const hostsim::PropertyInfo* p = info->findProperty("Version");
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->readOnly());
    }
}

}  // namespace

// CompressZLibVXQ and DecompressZLibVXQ, checked against zlib itself.
#include "plugin_fixture.h"
#include "zlib_ref.h"

#include <zlib.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using hostsim::Value;
using zptest::PluginTest;
using zptest::RandomBytes;
using zptest::TextBytes;
using zptest::ZCompress;

class OneShotTest : public PluginTest {
protected:
    Value compress(const hostsim::String& s, int32_t level) {
        return host().call("CompressZLibVXQ", {s, level});
    }
    Value decompress(const hostsim::String& s, int32_t size) {
        return host().call("DecompressZLibVXQ", {s, size});
    }
    Value decompress(const std::string& bytes, int32_t size) { return decompress(str(bytes), size); }
};

TEST_F(OneShotTest, EveryLevelGivesZlibsBytesAndRoundTrips) {
    const std::string inputs[] = {TextBytes(1), TextBytes(100), TextBytes(5000),
                                  RandomBytes(3000), TextBytes(200000)};
    for (int32_t level = -1; level <= 9; ++level) {
        for (const std::string& input : inputs) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " +
                         std::to_string(input.size()) + " bytes");
            const Value packed = compress(str(input), level);
            ASSERT_EQ(packed.asString().bytes(), ZCompress(input, level));
            EXPECT_EQ(packed.asString().encoding(), 0xFFFFu);

            const auto n = static_cast<int32_t>(input.size());
            for (int32_t size : {n, n - 1024}) {
                const Value back = decompress(packed.asString(), size);
                EXPECT_EQ(back.asString().bytes(), input) << "size " << size;
                EXPECT_EQ(back.asString().encoding(), 0xFFFFu);
            }
            if (n <= 1024) {
                EXPECT_EQ(decompress(packed.asString(), 0).asString().bytes(), input);
            }
        }
    }
}

TEST_F(OneShotTest, NilAndEmptyInputs) {
    // nil is the empty string and compresses to itself.
    EXPECT_TRUE(compress(hostsim::String(), 6).isNil());
    EXPECT_TRUE(decompress(hostsim::String(), 100).isNil());
    // A non-nil string of no bytes becomes the zlib stream of no data, which
    // decompresses to the empty string.
    const Value empty = compress(str(""), -1);
    EXPECT_EQ(empty.asString().bytes(), ZCompress(""));
    EXPECT_TRUE(decompress(empty.asString(), 0).isNil());
    // Zero bytes are not a zlib stream.
    EXPECT_TRUE(decompress(std::string(), 1000).isNil());
}

TEST_F(OneShotTest, LevelsOutsideZlibsRangeGiveNil) {
    for (int32_t level : {10, -2, 100, std::numeric_limits<int32_t>::min()}) {
        EXPECT_TRUE(compress(str("data"), level).isNil()) << level;
    }
}

TEST_F(OneShotTest, StoredLevelFitsInTheBlockForIncompressibleData) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                          std::size_t{65535}, std::size_t{65536}, std::size_t{300000}}) {
        const std::string input = RandomBytes(n, 7);
        const Value packed = compress(str(input), 0);
        ASSERT_FALSE(packed.isNil()) << n;
        EXPECT_GT(packed.asString().size(), n);
        EXPECT_EQ(zptest::ZUncompress(packed.asString().str()), input);
    }
}

TEST_F(OneShotTest, CapacityIsSizePlus1024Exactly) {
    const std::string input = TextBytes(3000);
    const std::string packed = ZCompress(input);
    EXPECT_EQ(decompress(packed, 3000 - 1024).asString().bytes(), input);
    EXPECT_TRUE(decompress(packed, 3000 - 1025).isNil());
    // From -1024 to -1 only that little data fits.
    const std::string tiny = ZCompress("abc");
    EXPECT_EQ(decompress(tiny, -1021).asString().bytes(), "abc");
    EXPECT_TRUE(decompress(tiny, -1022).isNil());
    EXPECT_TRUE(decompress(tiny, -1024).isNil());
}

TEST_F(OneShotTest, SizesWithNoValidCapacityGiveNil) {
    // Below -1024 size + 1024 is negative: nothing is decompressed and no
    // block is sized from the wrapped value.
    const std::string packed = ZCompress("abc");
    for (int32_t size : {-1025, -2000, -65536, std::numeric_limits<int32_t>::min()}) {
        EXPECT_TRUE(decompress(packed, size).isNil()) << size;
    }
}

TEST_F(OneShotTest, LargestSizeDoesNotWrapTheBlock) {
    // size + 1034 does not fit 32 bits: a block sized in 32-bit arithmetic
    // would be tiny while zlib is told it may write 2 GiB.
    const Value back = decompress(ZCompress("abc"), std::numeric_limits<int32_t>::max());
    if (sizeof(void*) == 8) {
        EXPECT_EQ(back.asString().bytes(), "abc");
    } else {
        EXPECT_TRUE(back.isNil() || back.asString().bytes() == "abc");
    }
}

TEST_F(OneShotTest, InputThatIsNotOneCompleteZlibStreamGivesNil) {
    const std::string data = TextBytes(2000);
    const std::string packed = ZCompress(data);
    std::string badTrailer = packed;
    badTrailer.back() = static_cast<char>(badTrailer.back() ^ 1);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"gzip", zptest::ZDeflate(data, 6, 31)},
        {"raw deflate", zptest::ZDeflate(data, 6, -15)},
        {"cut short", packed.substr(0, packed.size() / 2)},
        {"trailer missing a byte", packed.substr(0, packed.size() - 1)},
        {"corrupt Adler-32", badTrailer},
        {"preset dictionary", zptest::ZDeflate(data, Z_DEFAULT_COMPRESSION, 15, "deflate inflate window")},
        {"plain text", "hello"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(decompress(c.bytes, 4000).isNil()) << c.what;
    }
}

TEST_F(OneShotTest, BytesAfterTheStreamAreIgnored) {
    const std::string data = TextBytes(500);
    EXPECT_EQ(decompress(ZCompress(data) + "trailing junk", 500).asString().bytes(), data);
}

TEST_F(OneShotTest, ResultsAreTaggedAsBytesWhateverTheyHold) {
    const std::string text = "plain ASCII text";
    const Value packed = compress(host().str(text, RB_ENCODING_ASCII), 9);
    EXPECT_EQ(packed.asString().encoding(), 0xFFFFu);
    EXPECT_EQ(decompress(packed.asString(), 100).asString().encoding(), 0xFFFFu);
}

}  // namespace

// Both stream classes driven the way a script drives them, over a table of
// levels, input sizes, input piece sizes and output buffer sizes; the
// compressor's output is read back by zlib's inflate, and the decompressor
// is fed what zlib's compress2 writes.
#include "stream_fixture.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using hostsim::Object;
using zptest::kBUF_ERROR;
using zptest::kCompress;
using zptest::kDecompress;
using zptest::kOK;
using zptest::kSTREAM_END;

struct Row {
    int32_t level;
    size_t inputSize;
    size_t pieceSize;
    int32_t bufferSize;
    bool text;   // text-like data, else random bytes
    bool flush;  // ProcessZip(true) on every step
};

// Sparse on purpose: every level, and each extreme of each dimension, but
// not their cross product, so that the table runs in seconds under the
// sanitizers. A one-byte buffer costs a few host calls per output byte, so
// it goes with small inputs. Rows that flush use a buffer of more than six
// bytes: zlib asks for that, because a sync flush that ends with the output
// space used up writes another flush marker on the next call.
const Row kRows[] = {
    {-1, 0, 1, 20000, true, false},
    {0, 1, 1, 1, true, false},
    {1, 100, 1, 7, true, true},
    {2, 3000, 1, 20000, false, false},
    {3, 50000, 7, 31, true, false},
    {4, 6000, 64, 1, true, false},
    {5, 4000, 65536, 1, false, false},
    {6, 200000, 333, 4096, true, true},
    {7, 1 << 20, 65536, 100, true, false},
    {8, 30000, 30000, 16, false, false},
    {9, 1 << 20, 4096, 65536, true, false},
    {0, 1 << 20, 65536, 65536, false, false},
    {-1, 1 << 20, 1000, 20000, false, false},
    {-1, 70000, 65536, 65535, true, true},
    {9, 1, 65536, 1, false, false},
};

std::string RowName(const Row& r) {
    return "level " + std::to_string(r.level) + ", " + std::to_string(r.inputSize) + " bytes " +
           (r.text ? "text" : "random") + " in pieces of " + std::to_string(r.pieceSize) +
           ", buffer " + std::to_string(r.bufferSize) + (r.flush ? ", sync flush" : "");
}

class RoundTripTest : public zptest::StreamTest {
protected:
    // No loop here needs more steps than this; more means it never ends.
    static bool runaway(size_t steps) {
        if (steps < 200000) return false;
        ADD_FAILURE() << "the loop does not end";
        return true;
    }
    // The script's compression loop.
    std::string compress(const Row& r, const std::string& data) {
        Object z = make(kCompress, r.bufferSize);
        EXPECT_EQ(initCompress(z, r.level), kOK);
        std::string out;
        size_t steps = 0;
        for (size_t at = 0; at < data.size(); at += r.pieceSize) {
            EXPECT_TRUE(setInput(z, data.substr(at, r.pieceSize)));
            bool full = false;
            do {
                const int32_t e = processZip(z, r.flush);
                EXPECT_TRUE(e == kOK || e == kBUF_ERROR) << e;
                const std::string piece = getOutput(z);
                full = piece.size() == static_cast<size_t>(r.bufferSize);
                out += piece;
            } while ((inputAvail(z) > 0 || full) && !runaway(++steps));
        }
        out += getOutput(z);
        do {
            endZip(z);
            out += getOutput(z);
        } while (error(z) == kBUF_ERROR && !runaway(++steps));
        EXPECT_EQ(error(z), kOK);
        EXPECT_EQ(integer(z, "TotalInput"), static_cast<int32_t>(data.size()));
        EXPECT_EQ(integer(z, "TotalOutput"), static_cast<int32_t>(out.size()));
        return out;
    }

    // The script's decompression loop.
    std::string decompress(const Row& r, const std::string& packed) {
        Object z = make(kDecompress, r.bufferSize);
        EXPECT_EQ(initDecompress(z), kOK);
        std::string out;
        size_t steps = 0;
        int32_t e = kOK;
        for (size_t at = 0; at < packed.size() && e != kSTREAM_END; at += r.pieceSize) {
            EXPECT_TRUE(setInput(z, packed.substr(at, r.pieceSize)));
            bool full = false;
            do {
                e = processZip(z, r.flush);
                const std::string piece = getOutput(z);
                full = piece.size() == static_cast<size_t>(r.bufferSize);
                out += piece;
            } while (e == kOK && (inputAvail(z) > 0 || full) && !runaway(++steps));
            // kBUF_ERROR with the input used up: the next piece is needed.
            if (e == kBUF_ERROR && inputAvail(z) == 0) e = kOK;
            EXPECT_TRUE(e == kOK || e == kSTREAM_END) << e;
            if (e != kOK && e != kSTREAM_END) break;
        }
        EXPECT_EQ(e, kSTREAM_END);
        EXPECT_EQ(inputAvail(z), 0);
        EXPECT_EQ(integer(z, "TotalInput"), static_cast<int32_t>(packed.size()));
        EXPECT_EQ(integer(z, "TotalOutput"), static_cast<int32_t>(out.size()));
        EXPECT_EQ(endZip(z), kOK);
        return out;
    }
};

TEST_F(RoundTripTest, BothClassesAgreeWithZlib) {
    uint32_t seed = 100;
    for (const Row& r : kRows) {
        SCOPED_TRACE(RowName(r));
        const std::string data =
            r.text ? zptest::TextBytes(r.inputSize, seed) : zptest::RandomBytes(r.inputSize, seed);
        ++seed;
        EXPECT_EQ(zptest::ZUncompress(compress(r, data)), data);
        EXPECT_EQ(decompress(r, zptest::ZCompress(data, r.level)), data);
    }
}

}  // namespace

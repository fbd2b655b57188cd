// ZLibCompressVXQ: the bytes it writes, step by step, checked against zlib
// driven directly with the same flushes; its levels, its CRC, and ending a
// stream through a buffer too small for the end.
#include "stream_fixture.h"

#include <zlib.h>

#include <string>
#include <vector>

namespace {

using hostsim::Object;
using zptest::Hex;
using zptest::kBUF_ERROR;
using zptest::kCompress;
using zptest::kOK;
using zptest::kSTREAM_ERROR;
using zptest::RandomBytes;
using zptest::TextBytes;
using zptest::ZAdler;
using zptest::ZUncompress;

// What zlib writes for `input` given at once, one deflate call per flush
// value, each with ample output space.
std::vector<std::string> ZlibSteps(const std::string& input, const std::vector<int>& flushes,
                                   int level = Z_DEFAULT_COMPRESSION) {
    z_stream s{};
    if (deflateInit(&s, level) != Z_OK) throw std::runtime_error("deflateInit");
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    s.avail_in = static_cast<uInt>(input.size());
    std::vector<std::string> out;
    for (int flush : flushes) {
        std::string buf(input.size() * 2 + 64, '\0');
        s.next_out = reinterpret_cast<Bytef*>(&buf[0]);
        s.avail_out = static_cast<uInt>(buf.size());
        deflate(&s, flush);
        buf.resize(buf.size() - s.avail_out);
        out.push_back(buf);
    }
    deflateEnd(&s);
    return out;
}

std::size_t ZCompressedSize(const std::string& input) { return zptest::ZCompress(input).size(); }

class CompressTest : public zptest::StreamTest {
protected:
    Object make(std::optional<int32_t> size = std::nullopt) { return StreamTest::make(kCompress, size); }
    int32_t crc(const Object& o) { return integer(o, "CRC"); }
    // EndZip until the end of the stream is out, collecting as it goes.
    std::string finish(const Object& o, int* endZipCalls = nullptr) {
        std::string out = getOutput(o);
        int calls = 0;
        do {
            endZip(o);
            ++calls;
            out += getOutput(o);
        } while (error(o) == kBUF_ERROR && calls < 100000);
        if (endZipCalls != nullptr) *endZipCalls = calls;
        return out;
    }
};

TEST_F(CompressTest, AbcWritesZlibsBytesAndCounts) {
    Object o = make();
    EXPECT_EQ(crc(o), 0);
    EXPECT_EQ(initCompress(o, -1), kOK);
    EXPECT_EQ(crc(o), 1);
    ASSERT_TRUE(setInput(o, "abc"));
    EXPECT_EQ(processZip(o), kOK);
    EXPECT_EQ(crc(o), ZAdler(1, "abc"));
    const std::string head = getOutput(o);
    EXPECT_EQ(endZip(o), kOK);
    const std::string tail = getOutput(o);

    // zlib holds the three bytes back under no flush: only the header first.
    const auto expected = ZlibSteps("abc", {Z_NO_FLUSH, Z_FINISH});
    EXPECT_EQ(Hex(head), "78 9C");
    EXPECT_EQ(Hex(tail), "4B 4C 4A 06 00 02 4D 01 27");
    EXPECT_EQ(head, expected[0]);
    EXPECT_EQ(tail, expected[1]);
    EXPECT_EQ(crc(o), ZAdler(1, "abc"));
    EXPECT_EQ(integer(o, "TotalInput"), 3);
    EXPECT_EQ(integer(o, "TotalOutput"), 11);
    EXPECT_EQ(errorMessage(o), std::nullopt);

    // A second stream on the same object starts its Adler-32 afresh.
    EXPECT_EQ(initCompress(o, -1), kOK);
    EXPECT_EQ(crc(o), 1);
    ASSERT_TRUE(setInput(o, "de"));
    EXPECT_EQ(processZip(o), kOK);
    EXPECT_EQ(crc(o), ZAdler(1, "de"));
}

TEST_F(CompressTest, SyncFlushWritesEverythingSoFarOnAByteBoundary) {
    Object o = make();
    ASSERT_EQ(initCompress(o, -1), kOK);
    ASSERT_TRUE(setInput(o, "abc"));
    EXPECT_EQ(processZip(o), kOK);
    const std::string head = getOutput(o);
    EXPECT_EQ(processZip(o, true), kOK);
    const std::string flushed = getOutput(o);
    EXPECT_EQ(endZip(o), kOK);
    const std::string tail = getOutput(o);

    const auto expected = ZlibSteps("abc", {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FINISH});
    EXPECT_EQ(Hex(head), "78 9C");
    EXPECT_EQ(Hex(flushed), "4A 4C 4A 06 00 00 00 FF FF");
    EXPECT_EQ(Hex(tail), "03 00 02 4D 01 27");
    EXPECT_EQ(flushed, expected[1]);
    EXPECT_EQ(tail, expected[2]);
    EXPECT_EQ(ZUncompress(head + flushed + tail), "abc");
}

// The same text in every piece: a sync flush keeps the window, so each later
// piece is written as matches into the earlier ones. zlib's own deflate with
// Z_SYNC_FLUSH, given the same pieces, is the twin; any other flush value
// (a full flush forgets the window, a partial one ends differently) writes
// other bytes.
TEST_F(CompressTest, SyncFlushPiecesAreZlibsOnRepeatedData) {
    const std::string piece = TextBytes(3000, 21);
    z_stream twin{};
    ASSERT_EQ(deflateInit(&twin, Z_DEFAULT_COMPRESSION), Z_OK);
    const auto twinStep = [&](const std::string& in, int flush) {
        std::string out(in.size() * 2 + 64, '\0');
        twin.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        twin.avail_in = static_cast<uInt>(in.size());
        twin.next_out = reinterpret_cast<Bytef*>(&out[0]);
        twin.avail_out = static_cast<uInt>(out.size());
        deflate(&twin, flush);
        out.resize(out.size() - twin.avail_out);
        return out;
    };
    Object o = make();
    ASSERT_EQ(initCompress(o, Z_DEFAULT_COMPRESSION), kOK);
    std::string all;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(setInput(o, piece));
        EXPECT_EQ(processZip(o, true), kOK);
        EXPECT_EQ(inputAvail(o), 0);
        const std::string out = getOutput(o);
        const std::string expected = twinStep(piece, Z_SYNC_FLUSH);
        EXPECT_TRUE(out == expected) << Hex(out.substr(0, 32)) << " / " << Hex(expected.substr(0, 32));
        EXPECT_EQ(Hex(out.substr(out.size() - 4)), "00 00 FF FF");
        all += out;
    }
    // The repeats cost far less than the first piece.
    EXPECT_LT(all.size(), ZCompressedSize(piece) * 2);
    EXPECT_EQ(endZip(o), kOK);
    const std::string tail = getOutput(o);
    EXPECT_EQ(tail, twinStep("", Z_FINISH));
    deflateEnd(&twin);
    std::string whole;
    for (int i = 0; i < 5; ++i) whole += piece;
    EXPECT_EQ(ZUncompress(all + tail), whole);
}

TEST_F(CompressTest, EveryLevelWritesWhatCompress2Writes) {
    const std::string input = TextBytes(5000, 3);
    for (int32_t level = -1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        Object o = make();
        ASSERT_EQ(initCompress(o, level), kOK);
        ASSERT_TRUE(setInput(o, input));
        EXPECT_EQ(processZip(o), kOK);
        const std::string out = finish(o);
        EXPECT_EQ(error(o), kOK);
        EXPECT_EQ(out, zptest::ZCompress(input, level));
        if (level == 0) {
            EXPECT_EQ(Hex(out.substr(0, 2)), "78 01");
        }
        EXPECT_EQ(crc(o), ZAdler(1, input));
    }
}

TEST_F(CompressTest, UnacceptedLevelsStartNoStream) {
    for (int32_t level : {10, -2, 100, -100}) {
        SCOPED_TRACE(level);
        Object o = make();
        EXPECT_EQ(initCompress(o, level), kSTREAM_ERROR);
        ASSERT_TRUE(setInput(o, "abc"));
        EXPECT_EQ(processZip(o), kSTREAM_ERROR);
        EXPECT_EQ(endZip(o), kSTREAM_ERROR);
        EXPECT_EQ(inputAvail(o), 3);
        EXPECT_EQ(crc(o), 0);
    }
    // Over a started stream, the refused level leaves no stream either.
    Object o = make();
    ASSERT_EQ(initCompress(o, 6), kOK);
    EXPECT_EQ(initCompress(o, 10), kSTREAM_ERROR);
    ASSERT_TRUE(setInput(o, "abc"));
    EXPECT_EQ(processZip(o), kSTREAM_ERROR);
    EXPECT_EQ(endZip(o), kSTREAM_ERROR);
}

TEST_F(CompressTest, ProcessZipWithNothingToDoIsHarmless) {
    Object o = make();
    ASSERT_EQ(initCompress(o, -1), kOK);
    ASSERT_TRUE(setInput(o, "abc"));
    EXPECT_EQ(processZip(o), kOK);
    EXPECT_EQ(processZip(o), kBUF_ERROR);
    EXPECT_EQ(errorMessage(o), "buffer error");
    EXPECT_EQ(endZip(o), kOK);
    EXPECT_EQ(Hex(getOutput(o)), "78 9C 4B 4C 4A 06 00 02 4D 01 27");
}

TEST_F(CompressTest, EmptyBufferReportsBufferError) {
    Object o = make(0);
    ASSERT_EQ(initCompress(o, -1), kOK);
    ASSERT_TRUE(setInput(o, "abc"));
    EXPECT_EQ(processZip(o), kBUF_ERROR);
    EXPECT_EQ(errorMessage(o), "buffer error");
    EXPECT_EQ(endZip(o), kBUF_ERROR);
    EXPECT_EQ(inputAvail(o), 3);
}

TEST_F(CompressTest, ASecondSetInputDropsTheUnreadFirst) {
    Object o = make();
    ASSERT_EQ(initCompress(o, -1), kOK);
    ASSERT_TRUE(setInput(o, "abc"));
    ASSERT_TRUE(setInput(o, "de"));
    EXPECT_EQ(processZip(o), kOK);
    const std::string out = finish(o);
    EXPECT_EQ(ZUncompress(out), "de");
    EXPECT_EQ(integer(o, "TotalInput"), 2);
}

// EndZip with no free byte leaves the stream as it was; with some free bytes
// but too few for the end, it writes what fits, keeps the stream and reports
// kBUF_ERROR. Either way the script collects and calls EndZip again.
TEST_F(CompressTest, EndZipThroughATinyBufferLosesNothing) {
    Object o = make(2);
    ASSERT_EQ(initCompress(o, -1), kOK);
    ASSERT_TRUE(setInput(o, "abc"));
    EXPECT_EQ(processZip(o), kOK);
    ASSERT_EQ(outputSize(o), 2);  // the header fills the buffer

    EXPECT_EQ(endZip(o), kBUF_ERROR);
    EXPECT_EQ(errorMessage(o), "buffer error");
    EXPECT_EQ(outputSize(o), 2);
    EXPECT_EQ(integer(o, "TotalOutput"), 2);
    std::string out = getOutput(o);
    std::vector<int32_t> results;
    for (int i = 0; i < 20 && (results.empty() || results.back() != kOK); ++i) {
        results.push_back(endZip(o));
        out += getOutput(o);
    }
    EXPECT_EQ(Hex(out), "78 9C 4B 4C 4A 06 00 02 4D 01 27");
    // Two bytes at a time: kBUF_ERROR until the last piece fits.
    EXPECT_EQ(results, (std::vector<int32_t>{kBUF_ERROR, kBUF_ERROR, kBUF_ERROR, kBUF_ERROR, kOK}));
    EXPECT_EQ(integer(o, "TotalOutput"), 11);
    EXPECT_EQ(endZip(o), kSTREAM_ERROR);  // ended exactly once
}

TEST_F(CompressTest, SixteenByteBufferEndsWithACompleteStream) {
    const std::string input = RandomBytes(5000, 11);
    {
        SCOPED_TRACE("input consumed before EndZip");
        Object o = make(16);
        ASSERT_EQ(initCompress(o, -1), kOK);
        ASSERT_TRUE(setInput(o, input));
        std::string out;
        bool full = false;
        do {
            processZip(o);
            const std::string piece = getOutput(o);
            full = piece.size() == 16;
            out += piece;
        } while (inputAvail(o) > 0 || full);
        int calls = 0;
        out += finish(o, &calls);
        EXPECT_EQ(error(o), kOK);
        EXPECT_GT(calls, 1);
        EXPECT_EQ(ZUncompress(out), input);
        EXPECT_EQ(crc(o), ZAdler(1, input));
        EXPECT_EQ(integer(o, "TotalOutput"), static_cast<int32_t>(out.size()));
        EXPECT_EQ(endZip(o), kSTREAM_ERROR);
    }
    {
        SCOPED_TRACE("EndZip right after SetInput");
        Object o = make(16);
        ASSERT_EQ(initCompress(o, -1), kOK);
        ASSERT_TRUE(setInput(o, input));
        EXPECT_EQ(endZip(o), kBUF_ERROR);
        EXPECT_EQ(outputSize(o), 16);
        int calls = 0;
        const std::string out = finish(o, &calls);
        EXPECT_EQ(error(o), kOK);
        EXPECT_GT(calls, 100);
        EXPECT_EQ(ZUncompress(out), input);
        EXPECT_EQ(integer(o, "TotalInput"), 5000);
        EXPECT_EQ(endZip(o), kSTREAM_ERROR);
    }
}

TEST_F(CompressTest, ErrorMessageCarriesTheMacRomanTag) {
    Object o = make();
    ASSERT_EQ(initCompress(o, -1), kOK);
    ASSERT_TRUE(setInput(o, "abc"));
    processZip(o);
    ASSERT_EQ(processZip(o), kBUF_ERROR);
    const Value msg = host().get(o, "ErrorMessage");
    ASSERT_FALSE(msg.isNil());
    EXPECT_EQ(msg.asString().encoding(), 0u);
}

}  // namespace

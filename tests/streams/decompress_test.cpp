// ZLibDecompressVXQ: the end of a stream, pieces of input and of output,
// and every kind of bad input, each checked against what zlib's own inflate
// reports for the same bytes.
#include "stream_fixture.h"

#include <zlib.h>

#include <string>
#include <vector>

namespace {

using hostsim::Object;
using zptest::kAbcStream;
using zptest::kBUF_ERROR;
using zptest::kDATA_ERROR;
using zptest::kDecompress;
using zptest::kNEED_DICT;
using zptest::kOK;
using zptest::kSTREAM_END;
using zptest::kSTREAM_ERROR;
using zptest::TextBytes;
using zptest::ZCompress;

// zlib's own verdict on `input` given at once: inflate's result and message.
struct Verdict {
    int code;
    std::string message;
    // What inflate had written when it stopped; a fault in the check value alone still leaves all
    // the data here.
    std::string output;
};
// Makes a single inflate call, so the verdict covers the whole input only while the output fits in
// the 65536 bytes given to it.
Verdict ZlibVerdict(const std::string& input) {
    // inflateInit reads the allocator fields and next_in, so they must be set before it; null
    // allocators select zlib's own.
    z_stream s{};
    inflateInit(&s);
    std::string out(65536, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    s.avail_in = static_cast<uInt>(input.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    const int code = inflate(&s, Z_NO_FLUSH);
    // avail_out is the room left over: three bytes written leave 65533, and the string shrinks to
    // 3.
    out.resize(out.size() - s.avail_out);
    // msg stays null when zlib has nothing to report, and a std::string cannot be built from a
    // null pointer.
    Verdict v{code, s.msg != nullptr ? s.msg : "", out};
    inflateEnd(&s);
    return v;
}

class DecompressTest : public zptest::StreamTest {
protected:
    Object make(std::optional<int32_t> size = std::nullopt) {
        return StreamTest::make(kDecompress, size);
    }
};

TEST_F(DecompressTest, AbcStreamInOnePiece) {
    Object o = make();
    EXPECT_EQ(initDecompress(o), kOK);
    ASSERT_TRUE(setInput(o, kAbcStream));
    EXPECT_EQ(processZip(o), kSTREAM_END);
    // Fetched as a Value because the encoding is checked as well as the bytes.
    const Value out = call(o, "GetOutput");
    EXPECT_EQ(text(out), "abc");
    EXPECT_EQ(out.asString().encoding(), 0xFFFFu);
    // Two header bytes, five of compressed data and four of check value.
    EXPECT_EQ(integer(o, "TotalInput"), 11);
    EXPECT_EQ(integer(o, "TotalOutput"), 3);
    EXPECT_EQ(errorMessage(o), std::nullopt);
    EXPECT_EQ(endZip(o), kOK);
    EXPECT_EQ(endZip(o), kSTREAM_ERROR);
    EXPECT_EQ(processZip(o), kSTREAM_ERROR);
}

TEST_F(DecompressTest, AbcStreamInTwoPiecesSplitAnywhere) {
    // Cuts run from 1 to 10, so neither piece is empty; SetInput refuses an empty string.
    for (size_t cut = 1; cut < kAbcStream.size(); ++cut) {
        SCOPED_TRACE(cut);
        Object o = make();
        ASSERT_EQ(initDecompress(o), kOK);
        ASSERT_TRUE(setInput(o, kAbcStream.substr(0, cut)));
        // Taking in even one header byte counts as progress, hence kOK. From cut 7 on all the
        // compressed data is in, yet the end waits for the complete check value.
        EXPECT_EQ(processZip(o), kOK);
        EXPECT_EQ(inputAvail(o), 0);
        ASSERT_TRUE(setInput(o, kAbcStream.substr(cut)));
        // Odd cuts finish without Flush and even cuts with it.
        EXPECT_EQ(processZip(o, cut % 2 == 0), kSTREAM_END);
        // Nothing was collected between the two steps, so text written by the first must still be
        // in the buffer.
        EXPECT_EQ(getOutput(o), "abc");
    }
}

TEST_F(DecompressTest, BytesAfterTheEndAreLeftUnread) {
    Object o = make();
    ASSERT_EQ(initDecompress(o), kOK);
    ASSERT_TRUE(setInput(o, kAbcStream + "xyz"));
    EXPECT_EQ(processZip(o), kSTREAM_END);
    // 14 bytes were lent and the stream takes 11.
    EXPECT_EQ(inputAvail(o), 3);
    EXPECT_EQ(outputSize(o), 3);
    // A step past the end repeats the result and moves neither input nor output.
    EXPECT_EQ(processZip(o), kSTREAM_END);
    EXPECT_EQ(inputAvail(o), 3);
    EXPECT_EQ(outputSize(o), 3);
    EXPECT_EQ(getOutput(o), "abc");
    EXPECT_EQ(integer(o, "TotalInput"), 11);
}

TEST_F(DecompressTest, InvalidInputReportsZlibsReasonAndStaysFailed) {
    std::string badCheck = kAbcStream;
    // The last byte belongs to the check value, so the header and data stay valid and the fault
    // shows only after "abc" is written.
    badCheck.back() = static_cast<char>(badCheck.back() ^ 0x01);
    std::string badBlock = kAbcStream;
    // Offset 2 is the first byte after the zlib header. In 0x07 the lowest bit marks the final
    // block and the next two bits, both set, give the type.
    badBlock[2] = '\x07';  // a final block of the reserved type 3
    // A zlib header read as a big-endian 16-bit number must divide by 31. "he" is 0x6865, or
    // 26725, which leaves 3; gzip's 0x1F8B is 8075, which leaves 15.
    const struct {
        const char* name;
        std::string input;
        std::string message;
        std::string output;  // written before the fault was found
    } cases[] = {
        {"text", "hello", "incorrect header check", ""},
        {"gzip", zptest::ZDeflate("abc", 6, 31), "incorrect header check", ""},
        {"raw deflate", zptest::ZDeflate("abc", 6, -15), "", ""},
        {"block type", badBlock, "invalid block type", ""},
        {"check value", badCheck, "incorrect data check", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict zlib = ZlibVerdict(c.input);
        // Proves that the input is bad by zlib's own account before the class is judged on it.
        ASSERT_EQ(zlib.code, Z_DATA_ERROR);
        // An empty message pins no wording; the raw deflate case is then compared with zlib's text
        // alone.
        if (!c.message.empty()) {
            EXPECT_EQ(zlib.message, c.message);
        }

        Object o = make();
        ASSERT_EQ(initDecompress(o), kOK);
        ASSERT_TRUE(setInput(o, c.input));
        EXPECT_EQ(processZip(o), kDATA_ERROR);
        EXPECT_EQ(errorMessage(o), zlib.message);
        EXPECT_EQ(getOutput(o), c.output);
        EXPECT_EQ(c.output, zlib.output);
        // The stream stays failed, even with valid input, until EndZip.
        ASSERT_TRUE(setInput(o, kAbcStream));
        EXPECT_EQ(processZip(o), kDATA_ERROR);
        // A failed stream still counts as started, so it can be ended normally.
        EXPECT_EQ(endZip(o), kOK);
    }
}

TEST_F(DecompressTest, TruncatedStreamNeverReportsItsEnd) {
    {
        Object o = make();
        ASSERT_EQ(initDecompress(o), kOK);
        // Six bytes are the header and four of the five compressed bytes.
        ASSERT_TRUE(setInput(o, kAbcStream.substr(0, 6)));
        EXPECT_EQ(processZip(o), kOK);
        // With no input left and nothing more to write, the step makes no progress. This result is
        // not fatal and sets no message.
        EXPECT_EQ(processZip(o), kBUF_ERROR);
        EXPECT_EQ(errorMessage(o), std::nullopt);
        EXPECT_EQ(endZip(o), kOK);  // an unfinished stream can be ended
    }
    // Any cut of a longer stream: what comes out is a prefix of the data.
    const std::string data = TextBytes(40000, 5);
    const std::string packed = ZCompress(data, 6);
    // The cuts fall inside the header, right after it, within the compressed data, before the
    // check value, and one byte short of its end.
    for (size_t cut : {size_t{1}, size_t{2}, packed.size() / 3, packed.size() - 4,
                       packed.size() - 1}) {
        SCOPED_TRACE(cut);
        Object o = make(4096);
        ASSERT_EQ(initDecompress(o), kOK);
        ASSERT_TRUE(setInput(o, packed.substr(0, cut)));
        std::string out;
        // The bound only keeps a faulty loop from running forever; 40000 bytes fill fewer than ten
        // buffers of 4096.
        for (int i = 0; i < 1000; ++i) {
            const int32_t r = processZip(o);
            out += getOutput(o);
            ASSERT_NE(r, kSTREAM_END);
            ASSERT_TRUE(r == kOK || r == kBUF_ERROR) << r;
            // The buffer was emptied after the previous step, so kBUF_ERROR here means that input
            // is lacking, not room.
            if (r == kBUF_ERROR) break;
        }
        EXPECT_EQ(error(o), kBUF_ERROR);
        EXPECT_EQ(inputAvail(o), 0);
        // Output longer than the data would fail too, since substr stops at the end of data.
        EXPECT_EQ(out, data.substr(0, out.size()));
        EXPECT_EQ(endZip(o), kOK);
    }
}

TEST_F(DecompressTest, PresetDictionaryIsReportedAndNotReadPast) {
    const std::string packed = zptest::ZDeflate("hello, hello, hello", Z_DEFAULT_COMPRESSION, 15, "hello");
    Object o = make();
    ASSERT_EQ(initDecompress(o), kOK);
    ASSERT_TRUE(setInput(o, packed));
    EXPECT_EQ(processZip(o), kNEED_DICT);
    // The two header bytes and the four of the dictionary's identifier.
    EXPECT_EQ(inputAvail(o), static_cast<int32_t>(packed.size()) - 6);
    EXPECT_EQ(outputSize(o), 0);
    // Without a dictionary inflate cannot move on, so asking again gives the same answer.
    EXPECT_EQ(processZip(o), kNEED_DICT);
    EXPECT_EQ(endZip(o), kOK);
}

TEST_F(DecompressTest, OutputComesInBufferSizedPieces) {
    std::string data(256, '\0');
    // Every byte value occurs once, zero included, so output cut at a null byte would be noticed.
    for (int i = 0; i < 256; ++i) data[static_cast<size_t>(i)] = static_cast<char>(i);
    const std::string packed = ZCompress(data, 9);
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush);
        Object o = make(100);
        ASSERT_EQ(initDecompress(o), kOK);
        ASSERT_TRUE(setInput(o, packed));
        std::vector<int32_t> results;
        std::vector<size_t> sizes;
        std::string out;
        for (int i = 0; i < 3; ++i) {
            results.push_back(processZip(o, flush));
            // Collecting empties the buffer, which gives the next step its full 100 bytes of room
            // again.
            const std::string piece = getOutput(o);
            sizes.push_back(piece.size());
            out += piece;
        }
        // 256 bytes make 100, 100 and 56, and the step that writes the last piece also reports the
        // end.
        EXPECT_EQ(results, (std::vector<int32_t>{kOK, kOK, kSTREAM_END}));
        EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 56}));
        EXPECT_EQ(out, data);
    }
}

TEST_F(DecompressTest, EmptyBufferConsumesTheHeaderAndThenStalls) {
    Object o = make(0);
    ASSERT_EQ(initDecompress(o), kOK);
    ASSERT_TRUE(setInput(o, kAbcStream));
    EXPECT_EQ(processZip(o), kOK);
    // How far zlib reads ahead without room for output is left open; only some progress is
    // required.
    EXPECT_LT(inputAvail(o), 11);
    EXPECT_EQ(processZip(o), kBUF_ERROR);
    EXPECT_TRUE(getOutputIsNil(o));
    EXPECT_EQ(integer(o, "TotalOutput"), 0);
}

}  // namespace

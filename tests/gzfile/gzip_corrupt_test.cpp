// Truncated and corrupt gzip files, read through Open and through
// OpenString: each ends with zlib's own report, never with a crash or with
// data passed off as complete. The table records what zlib 1.2.13 reports;
// Python's gzip module raises an error for each of them but the first (a
// file too short to be gzip, which zlib reads as it is).
#include "gz_fixture.h"
#include "zlib_ref.h"

#include <zlib.h>

#include <string>

namespace {

namespace fs = std::filesystem;
using hostsim::Object;
using zptest::GZipFileTest;
using zptest::TextBytes;
using zptest::WriteFileBytes;
using zptest::ZDeflate;

enum class Delivered {
    Nothing,  // the first Read gives nil
    Prefix,   // a part of the data, from its start
    All,      // the whole data
    Raw,      // the file's own bytes: zlib reads a file that is not gzip as it is
};

struct CorruptCase {
    const char* what;
    std::string bytes;
    Delivered delivered;
    int32_t endLasterror;   // after the Read that gives nil; 0 after one that gives bytes
    int32_t code;           // ErrorCode
    const char* message;    // ErrorMessage after the file's name
    bool eof;
    int32_t closeLasterror;
};

std::string WithByte(std::string s, size_t at, unsigned char value) {
    s[at] = static_cast<char>(value);
    return s;
}

std::vector<CorruptCase> Cases(const std::string& good) {
    const size_t n = good.size();
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(good[at]); };
    // Truncation is Z_BUF_ERROR: Read hands over what came before the cut,
    // the Read that meets the cut gives nil with -1 (zlib's gzread gives 0,
    // as at the end of a whole file, and keeps the code for gzerror), and
    // gzclose returns the code. A failed check is Z_DATA_ERROR: gzread
    // gives -1 and keeps giving it, and gzclose of a file being read returns
    // Z_OK. A whole member followed by bytes that begin like another (1F 8B)
    // but are none: every byte of the member first, then the error, though
    // gzread gives -1 for the call that decoded the member's last bytes.
    return {
        {"one byte: too short to be gzip", good.substr(0, 1), Delivered::Raw, 0, Z_OK, nullptr,
         true, Z_OK},
        {"cut in the header, after the magic", good.substr(0, 4), Delivered::Nothing, -1,
         Z_BUF_ERROR, "unexpected end of file", true, Z_BUF_ERROR},
        {"cut in the header, one byte short", good.substr(0, 9), Delivered::Nothing, -1,
         Z_BUF_ERROR, "unexpected end of file", true, Z_BUF_ERROR},
        {"cut in the data", good.substr(0, n / 2), Delivered::Prefix, -1, Z_BUF_ERROR,
         "unexpected end of file", true, Z_BUF_ERROR},
        {"no trailer", good.substr(0, n - 8), Delivered::All, -1, Z_BUF_ERROR,
         "unexpected end of file", true, Z_BUF_ERROR},
        {"cut in the trailer", good.substr(0, n - 3), Delivered::All, -1, Z_BUF_ERROR,
         "unexpected end of file", true, Z_BUF_ERROR},
        {"wrong CRC in the trailer", WithByte(good, n - 8, byte(n - 8) ^ 0x01), Delivered::Nothing,
         -1, Z_DATA_ERROR, "incorrect data check", false, Z_OK},
        {"wrong length in the trailer", WithByte(good, n - 4, byte(n - 4) ^ 0x01),
         Delivered::Nothing, -1, Z_DATA_ERROR, "incorrect length check", false, Z_OK},
        {"invalid deflate block type", WithByte(good, 10, byte(10) | 0x06), Delivered::Nothing, -1,
         Z_DATA_ERROR, "invalid block type", false, Z_OK},
        {"a member, then 1F 8B and bytes that are no header", good + std::string("\x1f\x8b\x00garbage", 10),
         Delivered::All, -1, Z_DATA_ERROR, "unknown compression method", false, Z_OK},
    };
}

TEST_F(GZipFileTest, CorruptFilesEndWithZlibsReport) {
    const std::string data = TextBytes(5000);
    const std::string good = ZDeflate(data, 6, 31);  // header of 10 bytes, no name
    const fs::path path = dir() / "corrupt.gz";
    for (const CorruptCase& c : Cases(good)) {
        WriteFileBytes(path, c.bytes);
        for (bool viaString : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (viaString ? ", OpenString" : ", Open"));
            const Object o = newFile();
            ASSERT_TRUE(viaString ? openString(o, c.bytes) : open(o, path, "rb"));

            const hostsim::String first = read(o, 1 << 20);
            EXPECT_EQ(lasterror(o), first.isNil() ? c.endLasterror : 0);
            switch (c.delivered) {
                case Delivered::Nothing:
                    EXPECT_TRUE(first.isNil());
                    break;
                case Delivered::Prefix:
                    EXPECT_FALSE(first.isNil());
                    EXPECT_LT(first.size(), data.size());
                    EXPECT_TRUE(data.compare(0, first.size(), first.str()) == 0);
                    break;
                case Delivered::All:
                    EXPECT_TRUE(first.str() == data);
                    break;
                case Delivered::Raw:
                    EXPECT_EQ(first.str(), c.bytes);
                    break;
            }
            EXPECT_TRUE(read(o, 1 << 20).isNil());
            EXPECT_EQ(lasterror(o), c.endLasterror);
            EXPECT_TRUE(read(o, 1 << 20).isNil());
            EXPECT_EQ(lasterror(o), c.endLasterror) << "the report lasts";

            EXPECT_EQ(host().get(o, "EOF").asBoolean(), c.eof);
            EXPECT_EQ(errorCode(o), c.code);
            const hostsim::String message = host().get(o, "ErrorMessage").asString();
            if (c.message == nullptr) {
                EXPECT_TRUE(message.isNil());
            } else {
                // zlib names the file by its path, or by "<fd:N>" for a
                // descriptor.
                const std::string name = viaString ? "<fd:" : path.string() + ": ";
                const std::string tail = std::string(": ") + c.message;
                EXPECT_EQ(message.str().substr(0, name.size()), name) << message.str();
                ASSERT_GE(message.size(), tail.size());
                EXPECT_EQ(message.str().substr(message.size() - tail.size()), tail);
                EXPECT_EQ(message.encoding(), 0x0600u);
            }
            close(o);
            EXPECT_EQ(lasterror(o), c.closeLasterror);
        }
    }
}

// A member followed by 1F 8B and no header, read in pieces: zlib's gzread
// answers -1 for the piece that holds the member's last byte, though it had
// decoded it; the position tells, and the byte comes first. Python's gzip
// reads the same bytes and then raises BadGzipFile.
TEST_F(GZipFileTest, EveryDecodedByteComesBeforeTheError) {
    const std::string data = "hello world";
    const std::string bytes = ZDeflate(data, 6, 31) + std::string("\x1f\x8b\x00garbage", 10);
    for (int32_t piece : {1, 5, 6, 11, 12, 100}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const Object o = newFile();
        ASSERT_TRUE(openString(o, bytes));
        std::string got;
        for (;;) {
            const int32_t before = host().get(o, "Position").asInteger();
            const hostsim::String s = read(o, piece);
            if (s.isNil()) break;
            EXPECT_EQ(lasterror(o), 0);
            EXPECT_EQ(host().get(o, "Position").asInteger() - before, static_cast<int32_t>(s.size()));
            got += s.str();
            ASSERT_LE(got.size(), data.size());
        }
        EXPECT_EQ(got, data);
        EXPECT_EQ(lasterror(o), -1);
        EXPECT_EQ(errorCode(o), Z_DATA_ERROR);
        EXPECT_TRUE(read(o, piece).isNil());
        EXPECT_EQ(lasterror(o), -1);
    }
}

}  // namespace

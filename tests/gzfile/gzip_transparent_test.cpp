// Files written with zlib's transparent mode (the letter T): the bytes go to
// the file as they are, with no gzip stream around them. The system's zlib
// keeps no compressor for such a file, yet its gzsetparams goes on to change
// that compressor's parameters once the file's buffers exist, which reads
// through pointers that were never set.
#include "gz_fixture.h"

#include <string>

namespace {

using hostsim::Object;
using hostsim::Value;
using zptest::GZipFileTest;
using zptest::ReadFileBytes;

TEST_F(GZipFileTest, SetParameterOnATransparentFileIsRefusedAndWritingGoesOn) {
    // Before the first write (no buffers yet), after a write, and after a
    // flush (which also sets the buffers up).
    struct Case {
        const char* what;
        const char* before;  // written first; "" writes nothing
        bool flushFirst;
    };
    const Case cases[] = {
        {"nothing written yet", "", false},
        {"after a write", "abc", false},
        {"after a flush", "", true},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path path = dir() / ("plain" + std::to_string(i++));
        {
            Object o = newFile();
            ASSERT_TRUE(open(o, path, "wT"));
            if (*c.before != '\0') write(o, c.before);
            if (c.flushFirst) host().invoke(o, "Flush", {Value(0)});
            host().invoke(o, "SetParameter", {Value(1), Value(0)});
            EXPECT_EQ(lasterror(o), Z_STREAM_ERROR);
            write(o, "def");
            EXPECT_EQ(lasterror(o), 0);
            close(o);
            EXPECT_EQ(lasterror(o), 0);
        }
        EXPECT_EQ(ReadFileBytes(path), std::string(c.before) + "def");
    }
}

TEST_F(GZipFileTest, SetParameterStillWorksOnCompressedAndReadFiles) {
    const std::filesystem::path path = dir() / "packed.gz";
    {
        Object o = newFile();
        ASSERT_TRUE(open(o, path, "wb"));
        write(o, "abc");
        host().invoke(o, "SetParameter", {Value(9), Value(1)});
        EXPECT_EQ(lasterror(o), 0);
        close(o);
    }
    Object o = newFile();
    ASSERT_TRUE(open(o, path, "rb"));
    host().invoke(o, "SetParameter", {Value(9), Value(0)});
    EXPECT_EQ(lasterror(o), Z_STREAM_ERROR);
    EXPECT_EQ(read(o, 10).str(), "abc");
}

}  // namespace

// A fixture for GZipFileVXQ: the plugin in a fresh host, a temporary folder
// of its own, and a check that no file descriptor outlives the test. With
// helpers to call the class's members and to run the gzip and python3
// programs against the files it reads and writes.
#pragma once

#include "plugin_fixture.h"
#include "zlib_ref.h"

#include <gtest/gtest.h>
#include <hostsim/host.h>
#include <zlib.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace zptest {

namespace fs = std::filesystem;

// Entries of /proc/self/fd: the descriptors the process has open (the
// directory's own descriptor while it is read is in every count alike).
inline int OpenDescriptorCount() {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

inline std::string ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command; its exit status, and its standard output in *out.
inline int RunCommand(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    const int status = pclose(pipe);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class GZipFileTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        descriptors_ = OpenDescriptorCount();
        std::string pattern = (fs::temp_directory_path() / "gzfile-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Every object of the test body is gone by now, and with it every
        // file that it had open.
        EXPECT_EQ(OpenDescriptorCount(), descriptors_) << "a file descriptor was left open";
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        PluginTest::TearDown();
    }

    const fs::path& dir() const { return dir_; }

    hostsim::Object newFile() { return host().create("GZipFileVXQ"); }

    bool openString(const hostsim::Object& o, const std::string& bytes) {
        return host().invoke(o, "OpenString", {str(bytes)}).asBoolean();
    }
    bool open(const hostsim::Object& o, const fs::path& path, const char* mode) {
        hostsim::String m = mode == nullptr ? hostsim::String() : str(mode);
        return host().invoke(o, "Open", {host().folderItem(path), m}).asBoolean();
    }
    void close(const hostsim::Object& o) { host().invoke(o, "Close"); }
    void write(const hostsim::Object& o, const std::string& bytes) {
        host().invoke(o, "Write", {str(bytes)});
    }
    hostsim::String read(const hostsim::Object& o, int32_t count) {
        return host().invoke(o, "Read", {count}).asString();
    }
    int32_t lasterror(const hostsim::Object& o) { return host().get(o, "Lasterror").asInteger(); }
    void setLasterror(const hostsim::Object& o, int32_t v) { host().set(o, "Lasterror", v); }
    int32_t errorCode(const hostsim::Object& o) { return host().get(o, "ErrorCode").asInteger(); }
    std::string errorMessage(const hostsim::Object& o) {
        return host().get(o, "ErrorMessage").asString().str();
    }

    // Reads to the end of the data in pieces of `piece` bytes; every piece
    // must report success.
    std::string readAll(const hostsim::Object& o, int32_t piece = 65536) {
        std::string all;
        for (;;) {
            const hostsim::String s = read(o, piece);
            EXPECT_EQ(lasterror(o), 0) << "after " << all.size() << " bytes";
            if (s.isNil() || lasterror(o) != 0) break;
            EXPECT_EQ(s.encoding(), 0xFFFFu);
            all += s.str();
        }
        return all;
    }

    // A gzip file written by zlib's own gzip file interface.
    void writeWithZlib(const fs::path& path, const std::string& data, const char* mode = "wb") {
        ASSERT_TRUE(ZWriteGzipFile(path, data, mode)) << path;
    }

    // The uncompressed data of a gzip file, as zlib reads it; every read
    // must succeed and the file must close cleanly.
    static std::string readWithZlib(const fs::path& path) {
        std::optional<std::string> all = ZReadGzipFile(path);
        EXPECT_TRUE(all.has_value()) << path;
        return all.value_or(std::string());
    }

private:
    fs::path dir_;
    int descriptors_ = 0;
};

}  // namespace zptest

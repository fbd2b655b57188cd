// Shared pieces of the platform tests: a scratch folder, and the check that
// a test left no platform object alive and caused no platform fault.
#pragma once

#include <gtest/gtest.h>
#include <zp_platform/standin.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace zptest {

// A fresh folder under the system's temporary folder, removed at the end.
// path() is canonical, so expected paths can be built from it directly.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zp-platform-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = std::filesystem::canonical(pattern);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

inline std::string PlatformFaults() {
    std::string text;
    for (long i = 0; i < ZPPlatformFaultCount(); ++i) text += std::string(ZPPlatformFault(i)) + "\n";
    return text;
}

// Call from TearDown (or at the end of a case): no more objects alive than
// at the start (`baseline`), no fault.
inline void ExpectPlatformClean(long baseline = 0, const std::string& where = {}) {
    EXPECT_EQ(ZPPlatformLiveObjects(), baseline) << "platform objects left alive " << where;
    EXPECT_EQ(ZPPlatformFaultCount(), 0) << where << "\n" << PlatformFaults();
}

// Bytes as hex, for readable failures.
inline std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace zptest

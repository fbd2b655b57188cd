// What every fuzz target shares: the plugin loaded once per process into the
// host stand-in, a reader of the fuzzer's bytes, zlib references, and the
// checks that end a run with abort() (a crash for libFuzzer) when something
// is wrong: a host fault, a host string or instance left alive after the
// input, or a result that disagrees with zlib.
//
// Include it in exactly one source file per target: it defines
// LLVMFuzzerInitialize.
#pragma once

#include <hostsim/host.h>
#include <zlib.h>
#include <zlib_ref.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace zpfuzz {

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "\n*** fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void Check(bool ok, const std::string& what) {
    if (!ok) Fail(what);
}

#ifdef ZPFUZZ_BEFORE_LOAD
// Defined by a target that changes the host's entry-point table (its own
// entry points around the host's) before the plugin is loaded and looks
// them up.
void BeforeLoad(hostsim::Host& host);
#endif

// The host, with the plugin loaded; it lives as long as the process. The
// stand-in aborts at its first fault.
inline hostsim::Host& PluginHost() {
    static hostsim::Host* host = [] {
        hostsim::HostOptions options;
        options.abortOnFault = true;
        auto* h = new hostsim::Host(options);
#ifdef ZPFUZZ_BEFORE_LOAD
        BeforeLoad(*h);
#endif
        const char* env = std::getenv("ZP_PLUGIN");
#ifdef ZP_FAULT_PLUGIN_PATH
        // The variant with the plugin's C library and zlib calls wrapped,
        // so that the target can fail them one at a time.
        const char* const path = ZP_FAULT_PLUGIN_PATH;
#else
        const char* const path = ZP_PLUGIN_PATH;
#endif
        try {
            h->load(env && *env ? env : path);
        } catch (const std::exception& e) {
            Fail(std::string("cannot load the plugin: ") + e.what());
        }
        return h;
    }();
    return *host;
}

// After each input, once its values are gone: nothing the plugin made may
// still be alive.
inline void CheckClean(hostsim::Host& h) {
    if (!h.faults().empty()) Fail("host fault: " + h.faults().front());
    if (h.liveStrings() != 0) Fail(std::to_string(h.liveStrings()) + " host strings left alive");
    if (h.liveObjects() != 0) Fail(std::to_string(h.liveObjects()) + " instances left alive");
}

// The 32-bit field at byte `offset` of an instance's data, read from the
// plugin's own record (the offset from its record's declaration), not
// through the host's accessor: what the plugin's handlers see.
inline int32_t RecordField(const hostsim::Object& o, std::size_t offset) {
    int32_t v;
    std::memcpy(&v, o.instanceData() + offset, sizeof v);
    return v;
}

// Reads the fuzzer's bytes front to back; past the end every value is 0.
class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    std::size_t left() const { return n_; }
    uint8_t u8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    std::string bytes(std::size_t k) {
        k = k < n_ ? k : n_;
        std::string s(reinterpret_cast<const char*>(p_), k);
        p_ += k;
        n_ -= k;
        return s;
    }
    std::string rest() { return bytes(n_); }

private:
    const uint8_t* p_;
    std::size_t n_;
};

// zlib's own results, shared with the tests and the benchmarks.
using zptest::Inflated;
using zptest::ZAdler;
using zptest::ZCrc;
using zptest::ZInflate;

inline std::string Hex(std::string_view s, std::size_t max = 64) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < s.size() && i < max; ++i) {
        out += digits[static_cast<unsigned char>(s[i]) >> 4];
        out += digits[static_cast<unsigned char>(s[i]) & 15];
    }
    if (s.size() > max) out += "...";
    return out;
}

}  // namespace zpfuzz

// Loads the plugin before the fuzzer starts, so that the coverage counters
// of the plugin's own code are known to it from the first input on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zpfuzz::PluginHost();
    return 0;
}

// What the stream tests share: the plugin loaded into a fresh host, and the
// calls a script makes on a stream object, spelled as briefly as a script
// would spell them.
#pragma once

#include "plugin_fixture.h"
#include "zlib_ref.h"

#include <hostsim/host.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zptest {

inline constexpr char kCompress[] = "ZLibCompressVXQ";
inline constexpr char kDecompress[] = "ZLibDecompressVXQ";

// zlib's result codes as scripts compare them with Error.
enum : int32_t {
    kOK = 0,
    kSTREAM_END = 1,
    kNEED_DICT = 2,
    kSTREAM_ERROR = -2,
    kDATA_ERROR = -3,
    kBUF_ERROR = -5,
};

// The zlib stream of "abc" at the default level, as zlib writes it.
inline const std::string kAbcStream("\x78\x9C\x4B\x4C\x4A\x06\x00\x02\x4D\x01\x27", 11);

inline std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class StreamTest : public PluginTest {
protected:
    using Object = hostsim::Object;
    using Value = hostsim::Value;

    // A new object, as `new ZLibCompressVXQ` or `new ZLibCompressVXQ(size)`.
    Object make(std::string_view cls, std::optional<int32_t> bufferSize = std::nullopt) {
        if (bufferSize) return host().create(cls, {*bufferSize});
        return host().create(cls);
    }

    Value call(const Object& o, std::string_view method, std::vector<Value> args = {}) {
        return host().invoke(o, method, std::move(args));
    }
    int32_t integer(const Object& o, std::string_view property) {
        return host().get(o, property).asInteger();
    }
    int32_t error(const Object& o) { return integer(o, "Error"); }
    int32_t inputAvail(const Object& o) { return call(o, "InputAvail").asInteger(); }
    int32_t outputSize(const Object& o) { return call(o, "OutputSize").asInteger(); }

    // A string result as its bytes, or nullopt for nil.
    static std::optional<std::string> text(const Value& v) {
        if (v.isNil()) return std::nullopt;
        return v.asString().str();
    }
    std::optional<std::string> errorMessage(const Object& o) {
        return text(host().get(o, "ErrorMessage"));
    }

    bool setInput(const Object& o, const hostsim::String& s) {
        return call(o, "SetInput", {s}).asBoolean();
    }
    bool setInput(const Object& o, std::string_view bytes) { return setInput(o, str(bytes)); }

    int32_t processZip(const Object& o, std::optional<bool> flush = std::nullopt) {
        if (flush) {
            call(o, "ProcessZip", {*flush});
        } else {
            call(o, "ProcessZip");
        }
        return error(o);
    }
    int32_t endZip(const Object& o) {
        call(o, "EndZip");
        return error(o);
    }
    int32_t initCompress(const Object& o, int32_t level) {
        call(o, "InitZip", {level});
        return error(o);
    }
    int32_t initDecompress(const Object& o) {
        call(o, "InitZip");
        return error(o);
    }
    // GetOutput as bytes; nil reads as no bytes.
    std::string getOutput(const Object& o) { return text(call(o, "GetOutput")).value_or(""); }
    bool getOutputIsNil(const Object& o) { return call(o, "GetOutput").isNil(); }
};

}  // namespace zptest

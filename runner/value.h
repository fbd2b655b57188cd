// Values of a running script, the types a script declares, and the errors
// that end a run.
#pragma once

#include <hostsim/host.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rbscript {

// Text in scripts and the text the runner makes (Str, Hex, names and
// paths) is UTF-8, in the host's CFStringEncoding numbering.
constexpr uint32_t kEncodingUTF8 = 0x08000100u;

// The longest string a script can make: host lengths are 32-bit, and the
// strings of a 32-bit build hold less than that.
inline std::size_t maxStringBytes() {
    return std::min<std::size_t>(static_cast<std::size_t>(INT32_MAX), std::string().max_size());
}

// A file opened by FolderItem.OpenAsBinaryFile or CreateBinaryFile. Reads
// and writes go straight to the descriptor at the stream's own position.
struct BinaryStreamFile {
    int fd = -1;
    bool writable = false;
    int64_t position = 0;
    ~BinaryStreamFile();
};

enum class VK { Nil, Integer, Boolean, Double, String, MemoryBlock, FolderItem, Object, Stream };

// A script value: a host value, or a BinaryStream (which lives in the
// runner, not in the host). Object, MemoryBlock and FolderItem references
// that are nil count as Nil; a nil String stays a String (the empty one).
class Val {
public:
    Val() = default;
    Val(hostsim::Value v) : v_(std::move(v)) {}
    Val(int32_t i) : v_(i) {}
    Val(bool b) : v_(b) {}
    Val(double d) : v_(d) {}
    Val(hostsim::String s) : v_(std::move(s)) {}
    explicit Val(std::shared_ptr<BinaryStreamFile> s) : stream_(std::move(s)) {}
    Val(const char*) = delete;

    VK kind() const {
        if (stream_) return VK::Stream;
        switch (v_.kind()) {
        case hostsim::Value::Kind::Nil: return VK::Nil;
        case hostsim::Value::Kind::Integer: return VK::Integer;
        case hostsim::Value::Kind::Boolean: return VK::Boolean;
        case hostsim::Value::Kind::Double: return VK::Double;
        case hostsim::Value::Kind::String: return VK::String;
        case hostsim::Value::Kind::MemoryBlock: return v_.isNil() ? VK::Nil : VK::MemoryBlock;
        case hostsim::Value::Kind::FolderItem: return v_.isNil() ? VK::Nil : VK::FolderItem;
        case hostsim::Value::Kind::Object: return v_.isNil() ? VK::Nil : VK::Object;
        }
        return VK::Nil;
    }

    const hostsim::Value& host() const { return v_; }
    hostsim::Value& host() { return v_; }
    int32_t i() const { return v_.asInteger(); }
    bool b() const { return v_.asBoolean(); }
    double d() const { return v_.asDouble(); }
    const hostsim::String& s() const { return v_.asString(); }
    const hostsim::Object& o() const { return v_.asObject(); }
    const hostsim::MemoryBlock& mb() const { return v_.asMemoryBlock(); }
    const hostsim::FolderItem& fi() const { return v_.asFolderItem(); }
    const std::shared_ptr<BinaryStreamFile>& stream() const { return stream_; }

private:
    hostsim::Value v_;
    std::shared_ptr<BinaryStreamFile> stream_;
};

// A declared type.
struct TypeSpec {
    enum class K { Void, Integer, Double, Boolean, String, MemoryBlock, FolderItem, BinaryStream, Object, Class };
    K k = K::Void;
    const hostsim::ClassInfo* cls = nullptr;   // Class
    std::string name;                         // as the script names it, for messages
};

// A fault of the script found while it runs: ends the run (exit status 1).
struct RuntimeError : std::runtime_error {
    RuntimeError(int l, const std::string& message) : std::runtime_error(message), line(l) {}
    int line;
};

// A fault found while the script is prepared to run: an unknown name or
// type, a wrong number of arguments (exit status 2, like a syntax error).
struct CompileError : std::runtime_error {
    CompileError(int l, const std::string& message) : std::runtime_error(message), line(l) {}
    int line;
};

// An exception of the script: a host exception instance in flight.
struct ScriptException {
    Val exception;
    std::string className;
    hostsim::String message;
    int line = 0;
};

// What a run can reach besides its frames.
struct Runtime {
    explicit Runtime(hostsim::Host& h) : host(h) {}
    hostsim::Host& host;
    Val* slots = nullptr;   // the current frame
    int line = 0;           // the statement being run
    int depth = 0;          // script calls in progress
    const char* stackBase = nullptr;            // where the run began
    std::size_t stackLimit = 4u << 20;          // bytes of stack the run may use
    Val ret;                // the value of a Return
    std::string scriptPath;
    std::vector<std::string> args;
    std::filesystem::path tempFolder;   // made on first use of TemporaryFolder
    std::FILE* out = stdout;

    [[noreturn]] void fail(const std::string& message) const { throw RuntimeError(line, message); }
    // Raises a host exception of the given class with a Message.
    [[noreturn]] void raise(const char* className, const std::string& message);
    // A host string of the bytes; nil for none.
    Val str(std::string_view bytes, uint32_t encoding);
};

std::string kindName(const Val& v, const hostsim::Host& host);
std::string typeName(const TypeSpec& t);
// Whether cls is the class `name` or inherits from it.
bool isKindOf(const hostsim::Host& host, const hostsim::ClassInfo* cls, const hostsim::ClassInfo* of);
// Converts a value for a variable, parameter or result of type t; fails
// with a type mismatch.
Val coerce(Runtime& rt, Val v, const TypeSpec& t);
Val defaultValue(const TypeSpec& t);
// Double to Integer as the host converts: truncated, wrapping to 32 bits.
int32_t toInteger(double d);

}  // namespace rbscript

// OpenString on arbitrary bytes, then an arbitrary sequence of GZipFileVXQ
// members, through the registered handlers in the host stand-in. A zlib gzip
// handle opened on the same bytes takes the same calls in step (gzread,
// gzgetc, gzseek, ...), and every result and Lasterror must agree with it.
//
// Input: u16 length, that many bytes for OpenString, then steps: u8 member,
// then its arguments.
#include "fuzz_host.h"

#include <unistd.h>

#include <algorithm>
#include <regex>

namespace {

using hostsim::Object;
using hostsim::String;
using hostsim::Value;
using namespace zpfuzz;

constexpr int32_t kMaxRead = 1 << 20;  // larger reads cost time, not coverage

// zlib's handle on the same bytes, read from an anonymous temporary file.
gzFile Reference(const std::string& bytes) {
    FILE* f = std::tmpfile();
    Check(f != nullptr, "tmpfile");
    if (!bytes.empty()) Check(std::fwrite(bytes.data(), bytes.size(), 1, f) == 1, "fwrite");
    Check(std::fflush(f) == 0 && std::fseek(f, 0, SEEK_SET) == 0, "fflush");
    const int fd = dup(fileno(f));
    std::fclose(f);
    gzFile g = gzdopen(fd, "rb");
    Check(g != nullptr, "gzdopen");
    return g;
}

// zlib names the file in its messages by descriptor, which differs between
// the two handles.
std::string WithoutDescriptor(const std::string& s) {
    static const std::regex fd("<fd:-?[0-9]+>");
    return std::regex_replace(s, fd, "<fd>");
}

int32_t Count(Reader& in) {
    const uint8_t kind = in.u8();
    const int32_t raw = in.i32();
    switch (kind % 4) {
        case 0: return raw > kMaxRead ? raw % kMaxRead : raw;  // negative ones too
        case 1: return 1 + static_cast<int32_t>(static_cast<uint32_t>(raw) % 16);
        case 2: return 1 + static_cast<int32_t>(static_cast<uint32_t>(raw) % 70000);
        default: return 0;
    }
}

struct Pair {
    hostsim::Host& h;
    Object g;
    gzFile ref = nullptr;  // null while the object has no file

    int32_t lasterror() { return h.get(g, "Lasterror").asInteger(); }
    void expectLasterror(int32_t want, const char* what) {
        const int32_t got = lasterror();
        Check(got == want, std::string(what) + ": Lasterror " + std::to_string(got) +
                               ", zlib says " + std::to_string(want));
    }
    void open(const std::string& bytes) {
        const bool opened = h.invoke(g, "OpenString", {h.str(bytes)}).asBoolean();
        // The file open before is closed first; when that close reports an
        // error, OpenString stops there with the object holding no file.
        const int closed = ref != nullptr ? gzclose(ref) : Z_OK;
        ref = nullptr;
        if (closed != Z_OK) {
            Check(!opened, "OpenString went on after the close before it failed");
            expectLasterror(closed, "OpenString after a failed close");
            Check(h.get(g, "Handle").asInteger() == 0, "Handle is not 0 after a failed close");
            return;
        }
        Check(opened, "OpenString failed");
        expectLasterror(0, "OpenString");
        Check(h.get(g, "Handle").asInteger() != 0, "Handle is 0 with a file open");
        ref = Reference(bytes);
    }
    void close() {
        h.invoke(g, "Close");
        if (ref != nullptr) {
            expectLasterror(gzclose(ref), "Close");
            ref = nullptr;
        } else {
            expectLasterror(0, "Close with no file");
        }
        Check(h.get(g, "Handle").asInteger() == 0, "Handle is not 0 after Close");
    }
};

void Step(Pair& p, Reader& in) {
    hostsim::Host& h = p.h;
    const Object& g = p.g;
    const bool open = p.ref != nullptr;
    switch (in.u8() % 16) {
        case 0: {
            const int32_t n = Count(in);
            const String got = h.invoke(g, "Read", {Value(n)}).asString();
            if (!open || n < 1) {
                Check(got.isNil(), "Read returned bytes with no file or a count below 1");
                p.expectLasterror(-1, "Read");
                break;
            }
            std::string want(static_cast<std::size_t>(n), '\0');
            const int k = gzread(p.ref, &want[0], static_cast<unsigned>(n));
            want.resize(k > 0 ? static_cast<std::size_t>(k) : 0);
            Check(got.bytes() == want, "Read(" + std::to_string(n) + ") differs from gzread");
            p.expectLasterror(k >= 0 ? 0 : -1, "Read");
            break;
        }
        case 1: {
            const int32_t got = h.invoke(g, "ReadByte").asInteger();
            Check(got == (open ? gzgetc(p.ref) : -1), "ReadByte differs from gzgetc");
            p.expectLasterror(-1, "ReadByte");
            break;
        }
        case 2: {
            const bool got = h.get(g, "EOF").asBoolean();
            Check(got == (open ? gzeof(p.ref) == 1 : true), "EOF differs from gzeof");
            p.expectLasterror(-1, "EOF");
            break;
        }
        case 3: {
            const int32_t got = h.get(g, "ErrorCode").asInteger();
            int code = -1;
            if (open) gzerror(p.ref, &code);
            Check(got == code, "ErrorCode differs from gzerror");
            p.expectLasterror(-1, "ErrorCode");
            break;
        }
        case 4: {
            const String got = h.get(g, "ErrorMessage").asString();
            int code = 0;
            const char* text = open ? gzerror(p.ref, &code) : nullptr;
            const std::string want = text ? text : "";
            Check(WithoutDescriptor(got.str()) == WithoutDescriptor(want),
                  "ErrorMessage \"" + got.str() + "\", gzerror \"" + want + "\"");
            Check(got.isNil() || got.encoding() == 0x0600, "ErrorMessage's tag is not ASCII");
            p.expectLasterror(-1, "ErrorMessage");
            break;
        }
        case 5: {
            const int32_t before = p.lasterror();
            const int32_t got = h.get(g, "Position").asInteger();
            Check(got == (open ? static_cast<int32_t>(gztell(p.ref)) : -1),
                  "Position differs from gztell");
            p.expectLasterror(before, "Position");
            break;
        }
        case 6: {
            const int32_t before = p.lasterror();
            const int32_t to = (in.u8() & 1) ? in.i32() : static_cast<int32_t>(in.u16());
            h.set(g, "Position", Value(to));
            if (open) gzseek(p.ref, to, SEEK_SET);
            p.expectLasterror(before, "setting Position");
            break;
        }
        case 7:
            h.invoke(g, "Rewind");
            p.expectLasterror(open ? gzrewind(p.ref) : -1, "Rewind");
            break;
        case 8: {
            const int32_t level = static_cast<int8_t>(in.u8()), strategy = static_cast<int8_t>(in.u8());
            h.invoke(g, "SetParameter", {Value(level), Value(strategy)});
            p.expectLasterror(open ? gzsetparams(p.ref, level, strategy) : -1, "SetParameter");
            break;
        }
        case 9: {
            const int32_t flush = static_cast<int8_t>(in.u8());
            h.invoke(g, "Flush", {Value(flush)});
            p.expectLasterror(open ? gzflush(p.ref, flush) : -1, "Flush");
            break;
        }
        case 10: {
            const std::string d = in.bytes(in.u8());
            h.invoke(g, "Write", {d.empty() ? String() : h.str(d)});
            const bool ok = open && !d.empty() &&
                            gzwrite(p.ref, d.data(), static_cast<unsigned>(d.size())) ==
                                static_cast<int>(d.size());
            p.expectLasterror(ok ? 0 : -1, "Write");
            break;
        }
        case 11: {
            const int32_t v = in.i32();
            h.invoke(g, "WriteByte", {Value(v)});
            p.expectLasterror(open && gzputc(p.ref, v) != -1 ? 0 : -1, "WriteByte");
            break;
        }
        case 12: p.close(); break;
        case 13: p.open(in.bytes(in.u16() % 4096)); break;
        case 14: {
            // Handle: nonzero exactly while a file is open; what a script
            // writes to it must not change which file is open.
            Check((h.get(g, "Handle").asInteger() != 0) == open, "Handle does not say open");
            const int32_t v = in.i32();
            try {
                h.set(g, "Handle", Value(v));
            } catch (const hostsim::CallError&) {
            }
            Check((h.get(g, "Handle").asInteger() != 0) == open, "writing Handle changed it");
            const int32_t e = in.i32();
            h.set(g, "Lasterror", Value(e));
            p.expectLasterror(e, "writing Lasterror");
            break;
        }
        default: {
            const std::string d = in.bytes(in.u8());
            const auto start = static_cast<int32_t>(in.u32());
            Check(h.invoke(g, "CRC32", {Value(start), h.str(d)}).asInteger() ==
                      ZCrc(static_cast<uint32_t>(start), d),
                  "CRC32 member differs from zlib");
            Check(h.invoke(g, "Adler32", {Value(start), h.str(d)}).asInteger() ==
                      ZAdler(static_cast<uint32_t>(start), d),
                  "Adler32 member differs from zlib");
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    hostsim::Host& h = PluginHost();
    Reader in(data, size);
    const std::string bytes = in.bytes(in.u16());
    {
        Pair p{h, h.create("GZipFileVXQ")};
        p.open(bytes);
        for (int step = 0; step < 100 && !in.empty(); ++step) Step(p, in);
        if (p.ref != nullptr) gzclose(p.ref);
        // The object goes here; its destructor closes what is still open.
    }
    CheckClean(h);
    return 0;
}

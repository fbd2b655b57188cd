// ZLibDecompressVXQ fed arbitrary bytes in arbitrary pieces through an
// arbitrary output buffer size, with arbitrary calls of its members in
// between, through the registered handlers in the host stand-in.
//
// Input: u8 flags, u8 buffer kind, i32 raw buffer size, u16 stream length,
// the stream's bytes, then steps.
//   flags & 1, free mode: each step is one member call of any kind, in any
//   order (u8 member, DecompressOp in ops.h, then its arguments); the host's
//   accounting and what single results must satisfy are checked.
//   otherwise, the calling cycle that a script follows (InitZip; per piece
//   SetInput, then ProcessZip and GetOutput while input is left or the
//   buffer came back full; EndZip), with calls that leave the data alone in
//   between; each step is u16 piece length, u8 choice (bit 0: a sync flush;
//   the bits above: a HarmlessCall, ops.h). The output must be a prefix of
//   what zlib decompresses from the same bytes, and all of it, with Error 1,
//   when the stream ends properly.
#include "fuzz_host.h"
#include "ops.h"
#include "streams/stream_state.h"

#include <algorithm>

namespace {

using hostsim::Object;
using hostsim::String;
using hostsim::Value;
using namespace zpfuzz;

constexpr int32_t kMaxBuffer = 1 << 20;  // larger buffers cost time, not coverage

int32_t BufferSize(uint8_t kind, int32_t raw, bool freeMode) {
    const auto u = static_cast<uint32_t>(raw);
    switch (kind % 4) {
        case 0:
            // Any value in free mode (a negative one fails the constructor),
            // large ones folded down.
            if (freeMode) return raw > kMaxBuffer ? raw % kMaxBuffer : raw;
            return 1 + static_cast<int32_t>(u % 16);
        case 1: return 1 + static_cast<int32_t>(u % 300);
        case 2: return 1 + static_cast<int32_t>(u % 70000);
        default: return freeMode ? 0 : 65536;
    }
}

struct Stream {
    hostsim::Host& h;
    Object o;
    int32_t bufSize;

    int32_t error() { return h.get(o, "Error").asInteger(); }
    int32_t inputAvail() { return h.invoke(o, "InputAvail").asInteger(); }
    int32_t outputSize() {
        const int32_t n = h.invoke(o, "OutputSize").asInteger();
        Check(n >= 0 && n <= std::max(bufSize, 0), "OutputSize outside 0 .. buffer size");
        return n;
    }
    String output() {
        String s = h.invoke(o, "GetOutput").asString();
        Check(static_cast<int64_t>(s.size()) <= std::max(bufSize, 0),
              "GetOutput returned more than the buffer holds");
        Check(s.isNil() || s.encoding() == 0xFFFF, "GetOutput's encoding tag is not 0xFFFF");
        return s;
    }
    // Calls that leave the stream's data alone.
    void harmless(uint8_t which, uint32_t arg) {
        switch (static_cast<HarmlessCall>(which % kHarmlessCalls)) {
            case HarmlessCall::None: break;
            case HarmlessCall::InputAvail: inputAvail(); break;
            case HarmlessCall::OutputSize: outputSize(); break;
            case HarmlessCall::ReadProperties:
                h.get(o, "ErrorMessage");
                h.get(o, "TotalInput");
                h.get(o, "TotalOutput");
                h.get(o, "Version");
                Check(h.get(o, "OutputBufferSize").asInteger() == bufSize, "OutputBufferSize");
                break;
            case HarmlessCall::Checksums: {
                const std::string d(arg % 40, static_cast<char>(arg));
                const auto start = static_cast<int32_t>(arg);
                Check(h.invoke(o, "CRC32", {Value(start), h.str(d)}).asInteger() == ZCrc(arg, d),
                      "CRC32 member differs from zlib");
                Check(h.invoke(o, "Adler32", {Value(start), h.str(d)}).asInteger() ==
                          ZAdler(arg, d),
                      "Adler32 member differs from zlib");
                break;
            }
            case HarmlessCall::SetTotalInput: h.set(o, "TotalInput", Value(static_cast<int32_t>(arg))); break;
            case HarmlessCall::SetTotalOutput: h.set(o, "TotalOutput", Value(static_cast<int32_t>(arg))); break;
            case HarmlessCall::SetOutputBufferSize:
            default:
                try {
                    h.set(o, "OutputBufferSize", Value(static_cast<int32_t>(arg)));
                    Fail("the read-only OutputBufferSize took a new value");
                } catch (const hostsim::CallError&) {
                }
                break;
        }
    }
};

void Cycle(hostsim::Host& h, Reader& in, const std::string& stream, int32_t bufSize) {
    const Inflated ref = ZInflate(stream);
    Stream s{h, h.create("ZLibDecompressVXQ", {Value(bufSize)}), bufSize};
    // A tiny buffer over megabytes of output would take too long to drive.
    const std::size_t budget = 100000;
    h.invoke(s.o, "InitZip");
    Check(s.error() == Z_OK, "InitZip failed");
    std::string out;
    int32_t err = Z_OK;
    std::size_t at = 0, calls = 0;
    while (at < stream.size() && calls < budget) {
        std::size_t len = in.empty() ? stream.size() - at : in.u16();
        len = std::min(std::max<std::size_t>(len, 1), stream.size() - at);
        const uint8_t choice = in.u8();
        const String piece = h.str(std::string_view(stream).substr(at, len));
        Check(h.invoke(s.o, "SetInput", {piece}).asBoolean(), "SetInput refused a piece");
        Check(s.inputAvail() == static_cast<int32_t>(len), "InputAvail is not the piece's length");
        at += len;
        bool full;
        do {
            h.invoke(s.o, "ProcessZip", {Value((choice & 1) != 0)});
            err = s.error();
            s.harmless(static_cast<uint8_t>(choice >> 1), static_cast<uint32_t>(at * 2654435761u));
            const String got = s.output();
            out.append(got.bytes());
            full = static_cast<int32_t>(got.size()) == bufSize;
            ++calls;
        } while (err == Z_OK && (s.inputAvail() > 0 || full) && calls < budget);
        if (err != Z_OK && err != Z_BUF_ERROR) break;
    }
    out.append(s.output().bytes());
    h.invoke(s.o, "EndZip");
    Check(s.error() == Z_OK, "EndZip of a started stream did not give 0");
    out.append(s.output().bytes());
    if (calls >= budget) return;

    Check(ref.out.compare(0, out.size(), out) == 0 && out.size() <= ref.out.size(),
          "the output is not what zlib decompresses; stream " + Hex(stream));
    if (ref.ended) {
        Check(err == Z_STREAM_END, "a complete stream did not end with Error 1 but " +
                                       std::to_string(err) + "; stream " + Hex(stream));
        Check(out == ref.out, "a complete stream gave only part of its data");
    } else {
        Check(err != Z_STREAM_END, "an incomplete or broken stream reported its end");
    }
}

void Free(hostsim::Host& h, Reader& in, const std::string& stream, int32_t bufSize) {
    Object o;
    try {
        o = h.create("ZLibDecompressVXQ", {Value(bufSize)});
    } catch (const hostsim::RaisedException& e) {
        Check(bufSize < 0, "the constructor failed for buffer size " + std::to_string(bufSize));
        Check(e.className == "OutOfMemoryException" &&
                  e.message.str() == "Failed to create output buffer.",
              "the constructor raised something else than its OutOfMemoryException");
        return;
    }
    Check(bufSize >= 0, "the constructor accepted a negative buffer size");
    Stream s{h, o, bufSize};
    std::size_t at = 0;
    for (int step = 0; step < 200 && !in.empty(); ++step) {
        switch (static_cast<DecompressOp>(in.u8() % kDecompressOps)) {
            case DecompressOp::InitZip: h.invoke(o, "InitZip"); break;
            case DecompressOp::SetInput: {
                if (stream.empty()) break;
                at %= stream.size();
                const std::size_t len = std::min<std::size_t>(in.u16() % 2048 + 1, stream.size() - at);
                const String piece = h.str(std::string_view(stream).substr(at, len));
                Check(h.invoke(o, "SetInput", {piece}).asBoolean(), "SetInput refused a piece");
                at += len;
                break;
            }
            case DecompressOp::SetInputRefused: {
                const int32_t before = s.inputAvail();
                Check(!h.invoke(o, "SetInput", {String()}).asBoolean(), "SetInput took nil");
                Check(!h.invoke(o, "SetInput", {h.str("")}).asBoolean(), "SetInput took \"\"");
                Check(s.inputAvail() == before, "a refused SetInput changed InputAvail");
                break;
            }
            case DecompressOp::ProcessZip: h.invoke(o, "ProcessZip"); break;
            case DecompressOp::ProcessZipFlush: h.invoke(o, "ProcessZip", {Value(true)}); break;
            case DecompressOp::GetOutput: s.output(); break;
            case DecompressOp::InputAvail: s.inputAvail(); break;
            case DecompressOp::OutputSize: s.outputSize(); break;
            case DecompressOp::EndZip: h.invoke(o, "EndZip"); break;
            case DecompressOp::Close: h.invoke(o, "Close"); break;
            case DecompressOp::SetError: {
                const int32_t v = in.i32();
                h.set(o, "Error", Value(v));
                Check(RecordField(o, offsetof(zp::StreamState, Error)) == v,
                      "writing Error did not reach the plugin's Error field");
                Check(s.error() == v, "Error did not keep the value written");
                break;
            }
            case DecompressOp::Harmless:
            default: {
                const uint8_t which = in.u8();
                s.harmless(which, in.u32());
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    hostsim::Host& h = PluginHost();
    Reader in(data, size);
    const uint8_t flags = in.u8();
    const uint8_t kind = in.u8();
    const int32_t raw = in.i32();
    const std::string stream = in.bytes(in.u16());
    const bool freeMode = (flags & 1) != 0;
    const int32_t bufSize = BufferSize(kind, raw, freeMode);
    if (freeMode) {
        Free(h, in, stream, bufSize);
    } else {
        Cycle(h, in, stream, bufSize);
    }
    CheckClean(h);
    return 0;
}

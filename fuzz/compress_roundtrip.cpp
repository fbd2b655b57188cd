// A differential round trip: arbitrary data and level through
// ZLibCompressVXQ in arbitrary pieces (and through CompressZLibVXQ in one),
// decompressed by zlib directly, must give the data back; Error, CRC,
// TotalInput and TotalOutput must say what zlib says.
//
// Input: u8 level kind, i32 raw level, u8 buffer kind, i32 raw buffer size,
// u16 data length, the data, then steps of u16 piece length, u8 choice
// (bit 0: ProcessZip(true) for this piece, bit 1: GetOutput between the
// pieces' calls skipped once, bits 2-3: a read of a member in between).
//   level kind & 3: 0 raw as it is (mostly refused), else -1 .. 9.
//   buffer kind & 3: 16 .. 31, 16 .. 1039, 16 .. 70015, 65536 bytes.
#include "fuzz_host.h"

#include <algorithm>

namespace {

using hostsim::Object;
using hostsim::String;
using hostsim::Value;
using namespace zpfuzz;

bool ZlibUncompresses(const std::string& z, const std::string& data) {
    const Inflated r = ZInflate(z, data.size() + 1);
    return r.ended && r.out == data;
}

void OneShot(hostsim::Host& h, const std::string& data, int32_t level) {
    const bool valid = level >= -1 && level <= 9;
    const String in = data.empty() ? String() : h.str(data);
    const String z = h.call("CompressZLibVXQ", {in, Value(level)}).asString();
    if (data.empty()) {
        Check(z.isNil(), "CompressZLibVXQ of nil was not nil");
    } else if (!valid) {
        Check(z.isNil(), "CompressZLibVXQ took level " + std::to_string(level));
    } else {
        Check(!z.isNil() && ZlibUncompresses(z.str(), data),
              "CompressZLibVXQ's result does not uncompress to the data");
        Check(z.encoding() == 0xFFFF, "CompressZLibVXQ's encoding tag is not 0xFFFF");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    hostsim::Host& h = PluginHost();
    Reader in(bytes, size);
    const uint8_t levelKind = in.u8();
    const int32_t rawLevel = in.i32();
    const uint8_t bufKind = in.u8();
    const auto rawBuf = static_cast<uint32_t>(in.i32());
    const std::string data = in.bytes(in.u16());

    const int32_t level = (levelKind & 3) == 0
                              ? rawLevel
                              : static_cast<int32_t>(static_cast<uint32_t>(rawLevel) % 11) - 1;
    int32_t bufSize;
    switch (bufKind & 3) {
        case 0: bufSize = 16 + static_cast<int32_t>(rawBuf % 16); break;
        case 1: bufSize = 16 + static_cast<int32_t>(rawBuf % 1024); break;
        case 2: bufSize = 16 + static_cast<int32_t>(rawBuf % 70000); break;
        default: bufSize = 65536; break;
    }
    const bool valid = level >= -1 && level <= 9;

    OneShot(h, data, level);
    {
        const Object c = h.create("ZLibCompressVXQ", {Value(bufSize)});
        auto error = [&] { return h.get(c, "Error").asInteger(); };
        std::string out;
        auto collect = [&] {
            const String s = h.invoke(c, "GetOutput").asString();
            Check(static_cast<int64_t>(s.size()) <= bufSize, "GetOutput beyond the buffer");
            out.append(s.bytes());
            return static_cast<int32_t>(s.size());
        };
        Check(h.get(c, "CRC").asInteger() == 0, "CRC before InitZip is not 0");
        h.invoke(c, "InitZip", {Value(level)});
        if (!valid) {
            Check(error() == Z_STREAM_ERROR, "InitZip took level " + std::to_string(level));
            h.invoke(c, "ProcessZip");
            Check(error() == Z_STREAM_ERROR, "ProcessZip on a stream that never started");
            h.invoke(c, "EndZip");
            Check(error() == Z_STREAM_ERROR, "EndZip on a stream that never started");
        } else {
            Check(error() == Z_OK, "InitZip failed for level " + std::to_string(level));
            Check(h.get(c, "CRC").asInteger() == 1, "CRC right after InitZip is not 1");
            std::size_t at = 0;
            while (at < data.size()) {
                std::size_t len = in.empty() ? data.size() - at : in.u16();
                len = std::min(std::max<std::size_t>(len, 1), data.size() - at);
                const uint8_t choice = in.u8();
                const String piece = h.str(std::string_view(data).substr(at, len));
                Check(h.invoke(c, "SetInput", {piece}).asBoolean(), "SetInput refused a piece");
                at += len;
                bool full;
                bool skipped = (choice & 2) == 0;
                do {
                    h.invoke(c, "ProcessZip", {Value((choice & 1) != 0)});
                    const int32_t e = error();
                    Check(e == Z_OK || e == Z_BUF_ERROR,
                          "ProcessZip gave Error " + std::to_string(e));
                    switch ((choice >> 2) & 3) {
                        case 1: h.get(c, "CRC"); break;
                        case 2: h.invoke(c, "OutputSize"); break;
                        case 3: h.get(c, "ErrorMessage"); break;
                        default: break;
                    }
                    if (!skipped) {
                        skipped = true;  // leave the output waiting for one more step
                        full = true;
                        continue;
                    }
                    full = collect() == bufSize;
                } while (h.invoke(c, "InputAvail").asInteger() > 0 || full);
            }
            // Everything zlib holds back is written out by a sync flush, so
            // that the end of the stream (at most 9 bytes then) fits into any buffer
            // of 16.
            do {
                h.invoke(c, "ProcessZip", {Value(true)});
            } while (collect() == bufSize);
            h.invoke(c, "EndZip");
            Check(error() == Z_OK, "EndZip gave Error " + std::to_string(error()));
            Check(h.invoke(c, "OutputSize").asInteger() < bufSize,
                  "the end of the stream filled the buffer");
            collect();
            Check(ZlibUncompresses(out, data),
                  "the stream does not uncompress to the data; level " + std::to_string(level) +
                      ", buffer " + std::to_string(bufSize) + ", data " + Hex(data));
            Check(h.get(c, "CRC").asInteger() == ZAdler(1, data), "CRC is not the data's Adler-32");
            Check(h.get(c, "TotalInput").asInteger() == static_cast<int32_t>(data.size()),
                  "TotalInput is not the data's length");
            Check(h.get(c, "TotalOutput").asInteger() == static_cast<int32_t>(out.size()),
                  "TotalOutput is not the stream's length");
        }
    }
    CheckClean(h);
    return 0;
}

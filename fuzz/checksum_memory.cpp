// CRC32MemoryVXQ and Adler32MemoryVXQ with arbitrary offsets and lengths
// over a memory block of arbitrary size, through the registered handlers in
// the host stand-in (which allocates the block with exactly its size, so a
// read outside it is an AddressSanitizer report). A range inside the block
// must give zlib's checksum of those bytes (the plugin hands longer ranges
// to another library, whose values must be zlib's bit for bit), as must the
// string functions over the same bytes; a range outside the block gives the
// start value back; a nil block gives zlib's initial value.
//
// Input: u16 block size (mod 4097), that many bytes, then calls: u8 kind,
// i32 start, u8 range kind, i32 offset, i32 length.
//   range kind & 3: 0 offset and length as they are, 1 a range inside the
//   block, 2 a range that ends exactly at the block's end or one past it,
//   3 a nil block.
#include "fuzz_host.h"

#include <algorithm>

namespace {

using hostsim::Value;
using namespace zpfuzz;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    hostsim::Host& h = PluginHost();
    Reader in(data, size);
    const int32_t blockSize = in.u16() % 4097;
    const std::string fill = in.bytes(static_cast<std::size_t>(blockSize));
    {
        hostsim::MemoryBlock block = h.newMemoryBlock(blockSize);
        std::string bytes(static_cast<std::size_t>(blockSize), '\0');
        std::copy(fill.begin(), fill.end(), bytes.begin());
        if (blockSize > 0) std::copy(bytes.begin(), bytes.end(), block.data());

        for (int call = 0; call < 32 && !in.empty(); ++call) {
            const bool crc = (in.u8() & 1) != 0;
            const int32_t start = in.i32();
            const uint8_t rangeKind = in.u8();
            int32_t offset = in.i32(), length = in.i32();
            const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
            switch (rangeKind & 3) {
                case 1:
                    offset = blockSize ? static_cast<int32_t>(u(offset) % u(blockSize + 1)) : 0;
                    length = static_cast<int32_t>(u(length) % u(blockSize - offset + 1));
                    break;
                case 2:
                    offset = blockSize ? static_cast<int32_t>(u(offset) % u(blockSize + 1)) : 0;
                    length = blockSize - offset + static_cast<int32_t>(u(length) % 2);
                    break;
                default: break;
            }
            const bool nil = (rangeKind & 3) == 3;
            const char* fn = crc ? "CRC32MemoryVXQ" : "Adler32MemoryVXQ";
            const hostsim::MemoryBlock arg = nil ? hostsim::MemoryBlock() : block;
            const int32_t got =
                h.call(fn, {Value(start), arg, Value(offset), Value(length)}).asInteger();
            if (nil) {
                Check(got == (crc ? 0 : 1), std::string(fn) + " of a nil block");
                continue;
            }
            const bool inside = offset >= 0 && length >= 0 &&
                                int64_t{offset} + int64_t{length} <= int64_t{blockSize};
            if (!inside) {
                // Nothing is read, and the start value comes back bit for bit.
                Check(got == start, std::string(fn) + " outside the block changed the start value");
                continue;
            }
            const std::string range = bytes.substr(static_cast<std::size_t>(offset),
                                                   static_cast<std::size_t>(length));
            const int32_t want = crc ? ZCrc(u(start), range) : ZAdler(u(start), range);
            Check(got == want, std::string(fn) + " differs from zlib at offset " +
                                   std::to_string(offset) + ", length " + std::to_string(length));
            const hostsim::String s = range.empty() ? hostsim::String() : h.str(range);
            const int32_t viaString =
                h.call(crc ? "CRC32StringVXQ" : "Adler32StringVXQ", {Value(start), s}).asInteger();
            Check(viaString == want, "the string checksum differs from zlib");
        }
    }
    CheckClean(h);
    return 0;
}

// CRC-32 and Adler-32 over strings and over ranges of memory blocks, each
// continued from a start value. The host Integer's bit pattern is zlib's
// 32-bit value both ways.
#include "functions/functions.h"
#include "host/adapters.h"
#include "host/entry_points.h"

#include <zlib.h>

namespace zp {
namespace {

using Checksum = uLong (*)(uLong, const Bytef*, uInt);

RBInteger ToInteger(uLong value) {
    return static_cast<RBInteger>(static_cast<uint32_t>(value));
}

uLong FromInteger(RBInteger value) { return static_cast<uint32_t>(value); }

RBInteger StringChecksum(Checksum sum, RBInteger start, REALstring buf) {
    const Bytes in = StringBytes(buf);
    if (in.size <= 0) return ToInteger(sum(FromInteger(start), kEmptyData, 0));
    return ToInteger(sum(FromInteger(start), in.data, static_cast<uInt>(in.size)));
}

// The range offset .. offset+length-1 of the block. Where the host tells the
// block's size, a range that is negative or runs past the end reads nothing
// and the start value comes back bit for bit (not through adler32, which
// would reduce each half); where it cannot tell, the caller's range is
// taken as given.
RBInteger MemoryChecksum(Checksum sum, RBInteger start, REALmemoryBlock buf, RBInteger offset,
                         RBInteger length) {
    if (buf == nullptr) return ToInteger(sum(0, Z_NULL, 0));  // zlib's initial value
    const RBInteger size = memoryBlockGetSize(buf);
    if (size >= 0 &&
        (offset < 0 || length < 0 || int64_t{offset} + int64_t{length} > int64_t{size})) {
        return start;
    }
    const auto* base = static_cast<const Bytef*>(memoryBlockGetPtr(buf));
    if (base == nullptr || length == 0) return ToInteger(sum(FromInteger(start), kEmptyData, 0));
    return ToInteger(sum(FromInteger(start), base + offset, static_cast<uInt>(length)));
}

}  // namespace

RBInteger CRC32StringHandler(RBInteger crc, REALstring buf) {
    return StringChecksum(crc32, crc, buf);
}

RBInteger Adler32StringHandler(RBInteger adler, REALstring buf) {
    return StringChecksum(adler32, adler, buf);
}

RBInteger CRC32MemoryHandler(RBInteger crc, REALmemoryBlock buf, RBInteger offset,
                             RBInteger length) {
    return MemoryChecksum(crc32, crc, buf, offset, length);
}

RBInteger Adler32MemoryHandler(RBInteger adler, REALmemoryBlock buf, RBInteger offset,
                               RBInteger length) {
    return MemoryChecksum(adler32, adler, buf, offset, length);
}

}  // namespace zp

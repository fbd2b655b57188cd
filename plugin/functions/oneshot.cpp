// CompressZLibVXQ and DecompressZLibVXQ: one output block sized in advance,
// one zlib call, one result string.
#include "declarations.h"
#include "functions/functions.h"
#include "host/adapters.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

namespace zp {
namespace {

// A capacity as a size the allocator and zlib can take, or false when this
// platform cannot express it.
bool FitsSize(int64_t bytes) {
    return bytes >= 0 && static_cast<uint64_t>(bytes) <= SIZE_MAX &&
           static_cast<uint64_t>(bytes) <= static_cast<uLongf>(-1);
}

}  // namespace

int64_t CompressCapacity(int32_t length) {
    return int64_t{length} + length / 8 + 12;
}

int64_t DecompressCapacity(int32_t size) {
    return int64_t{size} + kDecompressSlack;
}

REALstring CompressZLibHandler(REALstring buf, RBInteger level) {
    if (buf == nullptr) return nullptr;  // the empty string compresses to itself
    const Bytes in = StringBytes(buf);
    if (in.size < 0) return nullptr;
    const int64_t capacity = CompressCapacity(in.size);
    if (!FitsSize(capacity)) return nullptr;

    auto* block = static_cast<Bytef*>(std::calloc(1, static_cast<size_t>(capacity)));
    if (block == nullptr) return nullptr;
    uLongf written = static_cast<uLongf>(capacity);
    REALstring result = nullptr;
    if (compress2(block, &written, in.data, static_cast<uLong>(in.size), level) == Z_OK) {
        result = BuildHostString(block, static_cast<int32_t>(written), kTagBinary);
    }
    std::free(block);
    return result;
}

REALstring DecompressZLibHandler(REALstring buf, RBInteger size) {
    if (buf == nullptr) return nullptr;
    const Bytes in = StringBytes(buf);
    // Below -1024 no capacity is valid: nothing can be decompressed.
    const int64_t capacity = DecompressCapacity(size);
    if (in.size < 0 || capacity < 0 || !FitsSize(capacity + kDecompressPadding)) return nullptr;

    auto* block =
        static_cast<Bytef*>(std::calloc(1, static_cast<size_t>(capacity + kDecompressPadding)));
    if (block == nullptr) return nullptr;
    uLongf written = static_cast<uLongf>(capacity);
    REALstring result = nullptr;
    if (uncompress(block, &written, in.data, static_cast<uLong>(in.size)) == Z_OK) {
        result = BuildHostString(block, static_cast<int32_t>(written), kTagBinary);
    }
    std::free(block);
    return result;
}

}  // namespace zp

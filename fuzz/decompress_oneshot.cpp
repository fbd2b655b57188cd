// DecompressZLibVXQ on arbitrary bytes with an arbitrary size, through the
// registered handler in the host stand-in; the result must be what zlib's
// uncompress gives with the same capacity (size + 1024 bytes).
//
// Input: u8 mode, i32 raw, then the bytes to decompress.
//   mode & 3 chooses the size: 0 raw (any 32-bit value, large ones folded
//   below 16 MiB but, in 64-bit, for the top 4 KiB below 2^31), 1 close to
//   the decompressed length (where the capacity runs out), 2 raw & 0xFFFF,
//   3 close to -1024 (where no capacity is left).
//   mode & 0x80 passes nil in place of the string.
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace zpfuzz;
    hostsim::Host& h = PluginHost();
    Reader in(data, size);
    const uint8_t mode = in.u8();
    const int32_t raw = in.i32();
    const std::string bytes = in.rest();
    const bool nil = (mode & 0x80) != 0;

    // A 32-bit process cannot count on 2 GiB of address space, and the
    // sanitizer aborts where the system's calloc would give NULL; there the
    // top of the range is folded too (a refused block is the fault-injection
    // test's concern).
    constexpr bool kTopRangeFits = sizeof(std::size_t) > 4;
    const Inflated ref = ZInflate(bytes);
    int64_t arg;
    switch (mode & 3) {
        case 0:
            // Any value; large ones are folded below 16 MiB (each costs an
            // allocation of that size) except, where it fits, the top 4 KiB,
            // where size + 1034 passes the largest Integer.
            arg = raw > (1 << 24) && (raw < INT32_MAX - 4096 || !kTopRangeFits) ? raw % (1 << 24)
                                                                                : raw;
            break;
        case 1: arg = static_cast<int64_t>(ref.out.size()) - 1024 + (raw % 5); break;
        case 2: arg = raw & 0xFFFF; break;
        default: arg = -1024 + (raw % 8); break;
    }
    if (arg < INT32_MIN || arg > INT32_MAX) arg = raw;
    const int32_t sizeArg = static_cast<int32_t>(arg);

    {
        const hostsim::String s = nil ? hostsim::String() : h.str(bytes);
        const hostsim::Value r = h.call("DecompressZLibVXQ", {s, hostsim::Value(sizeArg)});
        const hostsim::String& got = r.asString();

        // What uncompress gives: the data when the stream ends properly within
        // the capacity; nothing otherwise (and nil stands for no bytes).
        const int64_t capacity = int64_t{sizeArg} + 1024;
        const bool fits = !nil && capacity >= 0 && ref.ended &&
                          static_cast<int64_t>(ref.out.size()) <= capacity;
        const std::string expected = fits ? ref.out : std::string();
        if (expected.empty()) {
            Check(got.isNil(), "expected nil for size " + std::to_string(sizeArg) + ", got " +
                                   std::to_string(got.size()) + " bytes; input " + Hex(bytes));
        } else {
            Check(!got.isNil() && got.bytes() == expected,
                  "result differs from zlib for size " + std::to_string(sizeArg) + "; input " +
                      Hex(bytes));
            Check(got.encoding() == 0xFFFF, "result's encoding tag is not 0xFFFF");
        }
    }
    CheckClean(h);
    return 0;
}

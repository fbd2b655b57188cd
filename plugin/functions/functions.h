// Handlers of the global functions and of the members that all three
// classes register.
#pragma once

#include <rbplugin/rb_plugin.h>

#include <cstdint>

namespace zp {

// Whole-string compression into a zlib stream, and back.
REALstring CompressZLibHandler(REALstring buf, RBInteger level);
REALstring DecompressZLibHandler(REALstring buf, RBInteger size);

// Output capacities of the one-shot functions, in 64 bits so that no input
// length can wrap them. DecompressCapacity is negative for a size that
// leaves no valid capacity.
int64_t CompressCapacity(int32_t length);
int64_t DecompressCapacity(int32_t size);
inline constexpr int64_t kDecompressSlack = 1024;  // accepted beyond `size`
inline constexpr int64_t kDecompressPadding = 10;  // allocated beyond the capacity

// Checksums over a string, and over a range of a memory block.
RBInteger CRC32StringHandler(RBInteger crc, REALstring buf);
RBInteger Adler32StringHandler(RBInteger adler, REALstring buf);
RBInteger CRC32MemoryHandler(RBInteger crc, REALmemoryBlock buf, RBInteger offset, RBInteger length);
RBInteger Adler32MemoryHandler(RBInteger adler, REALmemoryBlock buf, RBInteger offset, RBInteger length);

// Members registered by every class; none of them looks at the instance.
RBInteger Adler32MethodHandler(REALobject instance, RBInteger start, REALstring data);
RBInteger CRC32MethodHandler(REALobject instance, RBInteger start, REALstring data);
REALstring VersionGetHandler(REALobject instance, intptr_t param);

}  // namespace zp

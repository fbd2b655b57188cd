// What every handler uses to reach the host: instance data, the bytes of a
// host string, building result strings and raising the one exception.
#pragma once

#include <rbplugin/rb_plugin.h>

#include <cstdint>

namespace zp {

// A handler's instance data: the instance plus its class's offset, which the
// host wrote into the class definition at registration.
template <typename Record>
inline Record* InstanceData(const REALclassDefinition& cls, REALobject instance) {
    return reinterpret_cast<Record*>(reinterpret_cast<unsigned char*>(instance) +
                                     cls.instanceDataOffset);
}

// Static, zero-filled, read-only bytes that stand for the data of a nil
// string wherever zlib or the C library needs a non-null pointer.
extern const unsigned char kEmptyData[16];

// The bytes of a host string, read in place; a nil string is kEmptyData and 0.
struct Bytes {
    const unsigned char* data;
    int32_t size;
};
inline Bytes StringBytes(REALstring s) {
    if (s == nullptr) return {kEmptyData, 0};
    return {RB_STRING_BYTES(s), RB_STRING_LENGTH(s)};
}

// A new host string holding a copy of the bytes and carrying the tag, with
// one reference for the caller; nil for null bytes, a count of 0 or less, or
// a host that could not make the string.
REALstring BuildHostString(const void* bytes, int32_t length, uint32_t tag);

// Raises the host's OutOfMemoryException with message as its Message (nil
// when message is null). Raises nothing when the host cannot make one.
void RaiseOutOfMemory(const char* message);

}  // namespace zp

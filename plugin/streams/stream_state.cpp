#include "streams/stream_state.h"

#include "host/adapters.h"
#include "host/entry_points.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zp {
namespace {

// The bytes zlib has written into the buffer since it was last armed.
int64_t WaitingBytes(const StreamState* state) {
    return int64_t{state->OutputBufferSize} - int64_t{state->Stream.avail_out};
}

}  // namespace

void ConstructStream(StreamState* state, RBInteger bufferSize) {
    // A negative size can never be met; it is not turned into an enormous
    // unsigned request. An empty buffer still gets one byte of storage, so
    // that whether the object has a buffer never depends on what the
    // allocator answers for zero bytes.
    unsigned char* buffer = nullptr;
    if (bufferSize >= 0) {
        const size_t bytes = bufferSize == 0 ? 1 : static_cast<size_t>(bufferSize);
        buffer = static_cast<unsigned char*>(std::calloc(1, bytes));
    }
    // A script can call Constructor again on a live object. Bytes that zlib
    // wrote into the buffer and no GetOutput has taken yet move to the new
    // one; a buffer that was never armed holds none.
    const bool again = state->OutputBuffer != nullptr;
    const bool armed = again && state->Stream.next_out != nullptr;
    const int64_t waiting = armed ? std::max<int64_t>(0, WaitingBytes(state)) : 0;
    if (buffer == nullptr || waiting > bufferSize) {
        // The object keeps the buffer it has, with what is waiting in it.
        std::free(buffer);
        if (!again) state->OutputBufferSize = bufferSize;
        RaiseOutOfMemory(kBufferFailedMessage);
        return;
    }
    if (waiting > 0) std::memcpy(buffer, state->OutputBuffer, static_cast<size_t>(waiting));
    std::free(state->OutputBuffer);
    state->OutputBuffer = buffer;
    state->OutputBufferSize = bufferSize;
    if (armed) {
        // zlib goes on writing after the bytes that moved over.
        state->Stream.next_out = buffer + waiting;
        state->Stream.avail_out = static_cast<uInt>(bufferSize - waiting);
    } else {
        // As on a new object: no space armed, so the buffer counts as full
        // until GetOutput arms it, and zlib has nowhere to write before.
        state->Stream.next_out = nullptr;
        state->Stream.avail_out = 0;
    }
}

void CloseStream(StreamState* state, int (*end)(z_streamp)) {
    // zlib's end call frees its state and clears Stream.state; it leaves the
    // counters, msg and adler alone, and its result does not go to Error.
    if (StreamStarted(state)) end(&state->Stream);
    if (state->InputString != nullptr) {
        REALUnlockString(state->InputString);
        state->InputString = nullptr;
    }
    if (state->OutputBuffer != nullptr) {
        std::free(state->OutputBuffer);
        state->OutputBuffer = nullptr;
    }
}

bool SetStreamInput(StreamState* state, REALstring data) {
    if (data == nullptr) return false;
    const Bytes in = StringBytes(data);
    if (in.size < 1) return false;
    // The new string's reference is taken before the old one goes, so that
    // handing in the string already held can never free it in between. A
    // host that cannot lend it past the call gets false, and the object
    // keeps what it had: zlib must never read a string nobody holds.
    if (!HoldString(data)) return false;
    if (state->InputString != nullptr) REALUnlockString(state->InputString);
    state->InputString = data;
    // zlib only reads through next_in.
    state->Stream.next_in = const_cast<Bytef*>(in.data);
    state->Stream.avail_in = static_cast<uInt>(in.size);
    return true;
}

REALstring TakeStreamOutput(StreamState* state) {
    if (state->OutputBuffer == nullptr) return nullptr;
    const int64_t waiting = WaitingBytes(state);
    REALstring result = nullptr;
    if (waiting > 0) {
        result = BuildHostString(state->OutputBuffer, static_cast<int32_t>(waiting), kTagBinary);
        // The host could not take the bytes: they stay in the buffer, still
        // counted by OutputSize, for the next GetOutput.
        if (result == nullptr) return nullptr;
    }
    state->Stream.next_out = state->OutputBuffer;
    state->Stream.avail_out = static_cast<uInt>(state->OutputBufferSize);
    return result;
}

RBInteger StreamInputAvail(const StreamState* state) {
    return static_cast<RBInteger>(state->Stream.avail_in);
}

RBInteger StreamOutputSize(const StreamState* state) {
    return static_cast<RBInteger>(WaitingBytes(state));
}

REALstring StreamErrorMessage(const StreamState* state) {
    const char* msg = state->Stream.msg;
    if (msg == nullptr) return nullptr;
    return BuildHostString(msg, static_cast<int32_t>(std::strlen(msg)), kTagMacRoman);
}

void PrepareStreamStart(StreamState* state, int (*end)(z_streamp)) {
    if (StreamStarted(state)) end(&state->Stream);
    // A fixed, non-null address with nothing to read: zlib reads no input
    // until SetInput lends some.
    state->Stream.next_in = const_cast<Bytef*>(kEmptyData);
    state->Stream.avail_in = 0;
    state->Stream.next_out = state->OutputBuffer;
    state->Stream.avail_out = static_cast<uInt>(state->OutputBufferSize);
}

}  // namespace zp

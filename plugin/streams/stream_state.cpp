#include "streams/stream_state.h"

#include "host/adapters.h"
#include "host/entry_points.h"

#include <cstdlib>
#include <cstring>

namespace zp {

void ConstructStream(StreamState* state, RBInteger bufferSize) {
    // A script can call Constructor again on a live object: the buffer it
    // had is freed rather than lost.
    const bool again = state->OutputBuffer != nullptr;
    if (again) {
        std::free(state->OutputBuffer);
        state->OutputBuffer = nullptr;
    }
    state->OutputBufferSize = bufferSize;
    // A negative size can never be met; it is not turned into an enormous
    // unsigned request. An empty buffer still gets one byte of storage, so
    // that whether the object has a buffer never depends on what the
    // allocator answers for zero bytes.
    if (bufferSize >= 0) {
        const size_t bytes = bufferSize == 0 ? 1 : static_cast<size_t>(bufferSize);
        state->OutputBuffer = static_cast<unsigned char*>(std::calloc(1, bytes));
    }
    if (again) {
        // zlib must not go on writing into the freed buffer: it is pointed
        // at the new one with no space armed, so that the new buffer counts
        // as full until GetOutput arms it.
        state->Stream.next_out = state->OutputBuffer;
        state->Stream.avail_out = 0;
    }
    if (state->OutputBuffer == nullptr) RaiseOutOfMemory(kBufferFailedMessage);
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
    // handing in the string already held can never free it in between.
    REALLockString(data);
    if (state->InputString != nullptr) REALUnlockString(state->InputString);
    state->InputString = data;
    // zlib only reads through next_in.
    state->Stream.next_in = const_cast<Bytef*>(in.data);
    state->Stream.avail_in = static_cast<uInt>(in.size);
    return true;
}

REALstring TakeStreamOutput(StreamState* state) {
    if (state->OutputBuffer == nullptr) return nullptr;
    const int64_t waiting = int64_t{state->OutputBufferSize} - int64_t{state->Stream.avail_out};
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
    return static_cast<RBInteger>(int64_t{state->OutputBufferSize} -
                                  int64_t{state->Stream.avail_out});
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

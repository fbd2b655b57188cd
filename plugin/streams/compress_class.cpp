// ZLibCompressVXQ: one zlib deflate stream per object, driven step by step
// by the script through the shared stream record.
#include "declarations.h"
#include "functions/functions.h"
#include "host/adapters.h"
#include "host/classes.h"
#include "host/registration.h"
#include "streams/stream_state.h"

#include <zlib.h>

namespace zp {
namespace {

StreamState* State(REALobject instance) {
    return InstanceData<StreamState>(gZLibCompressClass, instance);
}

void CompressConstructor(REALobject instance, RBInteger bufferSize) {
    ConstructStream(State(instance), bufferSize);
}

void CompressClose(REALobject instance) { CloseStream(State(instance), deflateEnd); }

void CompressProcessZip(REALobject instance, RBBoolean flush) {
    StreamState* state = State(instance);
    if (!StreamHasBuffer(state)) {
        state->Error = Z_STREAM_ERROR;
        return;
    }
    state->Error = deflate(&state->Stream, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
}

void CompressEndZip(REALobject instance) {
    StreamState* state = State(instance);
    if (!StreamHasBuffer(state)) {
        state->Error = Z_STREAM_ERROR;
        return;
    }
    int result = deflate(&state->Stream, Z_FINISH);
    if (result == Z_STREAM_END) {
        result = deflateEnd(&state->Stream);
    } else if (result == Z_OK) {
        // The output space ran out before zlib could write the end of the
        // stream. Ending it now would lose that end, so the stream stays
        // started: the script collects the output and calls EndZip again.
        result = Z_BUF_ERROR;
    }
    state->Error = result;
}

void CompressInitZip(REALobject instance, RBInteger level) {
    StreamState* state = State(instance);
    PrepareStreamStart(state, deflateEnd);
    state->Error = deflateInit(&state->Stream, level);
}

RBBoolean CompressSetInput(REALobject instance, REALstring data) {
    return SetStreamInput(State(instance), data) ? 1 : 0;
}

REALstring CompressGetOutput(REALobject instance) { return TakeStreamOutput(State(instance)); }

RBInteger CompressInputAvail(REALobject instance) { return StreamInputAvail(State(instance)); }

RBInteger CompressOutputSize(REALobject instance) { return StreamOutputSize(State(instance)); }

RBInteger CompressTotalInputGetter(REALobject instance, intptr_t) {
    return CounterValue(State(instance)->Stream.total_in);
}
void CompressTotalInputSetter(REALobject instance, intptr_t, RBInteger value) {
    State(instance)->Stream.total_in = CounterFrom(value);
}
RBInteger CompressTotalOutputGetter(REALobject instance, intptr_t) {
    return CounterValue(State(instance)->Stream.total_out);
}
void CompressTotalOutputSetter(REALobject instance, intptr_t, RBInteger value) {
    State(instance)->Stream.total_out = CounterFrom(value);
}

REALstring CompressErrorMessageGetter(REALobject instance, intptr_t) {
    return StreamErrorMessage(State(instance));
}

// The Adler-32 of the input consumed so far in the current stream (0 before
// any stream, 1 right after InitZip), bit for bit.
RBInteger CompressCRCGetter(REALobject instance, intptr_t) {
    return static_cast<RBInteger>(static_cast<uint32_t>(State(instance)->Stream.adler));
}

// ---- Registration ----------------------------------------------------------------

REALmethodDefinition gCompressMethods[] = {
    MethodEntry(CompressConstructor, kDeclStreamConstructor),
    MethodEntry(CompressClose, kDeclClose),
    MethodEntry(CompressProcessZip, kDeclProcessZip),
    MethodEntry(CompressEndZip, kDeclEndZip),
    MethodEntry(CompressInitZip, kDeclInitZipLevel),
    MethodEntry(CompressSetInput, kDeclSetInput),
    MethodEntry(CompressGetOutput, kDeclGetOutput),
    MethodEntry(CompressInputAvail, kDeclInputAvail),
    MethodEntry(CompressOutputSize, kDeclOutputSize),
    MethodEntry(Adler32MethodHandler, kDeclAdler32),
    MethodEntry(CRC32MethodHandler, kDeclCRC32),
};

REALproperty gCompressProperties[] = {
    StandardProperty(kPropOutputBufferSize, offsetof(StreamState, OutputBufferSize), false),
    CounterProperty(kPropTotalInput, kTotalInputOffset, CompressTotalInputGetter,
                    CompressTotalInputSetter),
    CounterProperty(kPropTotalOutput, kTotalOutputOffset, CompressTotalOutputGetter,
                    CompressTotalOutputSetter),
    StandardProperty(kPropError, offsetof(StreamState, Error), true),
    HandlerProperty(kPropVersion, kTypeString, VersionGetter),
    HandlerProperty(kPropErrorMessage, kTypeString, CompressErrorMessageGetter),
    HandlerProperty(kPropCRC, kTypeInteger, CompressCRCGetter),
};

std::array<REALconstant, kStreamConstantCount> gCompressConstants = StreamConstantTable();

}  // namespace

REALclassDefinition gZLibCompressClass =
    ClassDefinition(kClassZLibCompress, sizeof(StreamState), nullptr, Proc(CompressClose),
                    gCompressProperties, gCompressMethods, gCompressConstants.data(),
                    kStreamConstantCount);

}  // namespace zp

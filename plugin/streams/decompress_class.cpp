// ZLibDecompressVXQ: one zlib inflate stream per object, driven step by step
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
    return InstanceData<StreamState>(gZLibDecompressClass, instance);
}

void DecompressConstructor(REALobject instance, RBInteger bufferSize) {
    ConstructStream(State(instance), bufferSize);
}

void DecompressClose(REALobject instance) { CloseStream(State(instance), inflateEnd); }

void DecompressProcessZip(REALobject instance, RBBoolean flush) {
    StreamState* state = State(instance);
    if (!StreamHasBuffer(state)) {
        state->Error = Z_STREAM_ERROR;
        return;
    }
    state->Error = inflate(&state->Stream, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
}

// Ends the stream wherever it stands: an unfinished stream is accepted.
void DecompressEndZip(REALobject instance) {
    StreamState* state = State(instance);
    if (!StreamHasBuffer(state)) {
        state->Error = Z_STREAM_ERROR;
        return;
    }
    state->Error = inflateEnd(&state->Stream);
}

void DecompressInitZip(REALobject instance) {
    StreamState* state = State(instance);
    PrepareStreamStart(state, inflateEnd);
    state->Error = inflateInit(&state->Stream);
}

RBBoolean DecompressSetInput(REALobject instance, REALstring data) {
    return SetStreamInput(State(instance), data) ? 1 : 0;
}

REALstring DecompressGetOutput(REALobject instance) { return TakeStreamOutput(State(instance)); }

RBInteger DecompressInputAvail(REALobject instance) { return StreamInputAvail(State(instance)); }

RBInteger DecompressOutputSize(REALobject instance) { return StreamOutputSize(State(instance)); }

RBInteger DecompressTotalInputGetter(REALobject instance, intptr_t) {
    return CounterValue(State(instance)->Stream.total_in);
}
void DecompressTotalInputSetter(REALobject instance, intptr_t, RBInteger value) {
    State(instance)->Stream.total_in = CounterFrom(value);
}
RBInteger DecompressTotalOutputGetter(REALobject instance, intptr_t) {
    return CounterValue(State(instance)->Stream.total_out);
}
void DecompressTotalOutputSetter(REALobject instance, intptr_t, RBInteger value) {
    State(instance)->Stream.total_out = CounterFrom(value);
}

REALstring DecompressErrorMessageGetter(REALobject instance, intptr_t) {
    return StreamErrorMessage(State(instance));
}

// ---- Registration ----------------------------------------------------------------

REALmethodDefinition gDecompressMethods[] = {
    MethodEntry(DecompressConstructor, kDeclStreamConstructor),
    MethodEntry(DecompressClose, kDeclClose),
    MethodEntry(DecompressProcessZip, kDeclProcessZip),
    MethodEntry(DecompressEndZip, kDeclEndZip),
    MethodEntry(DecompressInitZip, kDeclInitZip),
    MethodEntry(DecompressSetInput, kDeclSetInput),
    MethodEntry(DecompressGetOutput, kDeclGetOutput),
    MethodEntry(DecompressInputAvail, kDeclInputAvail),
    MethodEntry(DecompressOutputSize, kDeclOutputSize),
    MethodEntry(Adler32MethodHandler, kDeclAdler32),
    MethodEntry(CRC32MethodHandler, kDeclCRC32),
};

REALproperty gDecompressProperties[] = {
    StandardProperty(kPropOutputBufferSize, offsetof(StreamState, OutputBufferSize), false),
    CounterProperty(kPropTotalInput, kTotalInputOffset, DecompressTotalInputGetter,
                    DecompressTotalInputSetter),
    CounterProperty(kPropTotalOutput, kTotalOutputOffset, DecompressTotalOutputGetter,
                    DecompressTotalOutputSetter),
    StandardProperty(kPropError, offsetof(StreamState, Error), true),
    HandlerProperty(kPropErrorMessage, kTypeString, DecompressErrorMessageGetter),
    HandlerProperty(kPropVersion, kTypeString, VersionGetter),
};

std::array<REALconstant, kStreamConstantCount> gDecompressConstants = StreamConstantTable();

}  // namespace

REALclassDefinition gZLibDecompressClass =
    ClassDefinition(kClassZLibDecompress, sizeof(StreamState), nullptr, Proc(DecompressClose),
                    gDecompressProperties, gDecompressMethods, gDecompressConstants.data(),
                    kStreamConstantCount);

}  // namespace zp

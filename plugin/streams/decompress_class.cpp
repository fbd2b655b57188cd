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
    return StreamOf<gZLibDecompressClass>(instance);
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

// ---- Registration ----------------------------------------------------------------

REALmethodDefinition gDecompressMethods[] = {
    MethodEntry(StreamConstructorHandler<gZLibDecompressClass>, kDeclStreamConstructor),
    MethodEntry(StreamCloseHandler<gZLibDecompressClass, inflateEnd>, kDeclClose),
    MethodEntry(StreamProcessZipHandler<gZLibDecompressClass, inflate>, kDeclProcessZip),
    MethodEntry(DecompressEndZip, kDeclEndZip),
    MethodEntry(DecompressInitZip, kDeclInitZip),
    MethodEntry(StreamSetInputHandler<gZLibDecompressClass>, kDeclSetInput),
    MethodEntry(StreamGetOutputHandler<gZLibDecompressClass>, kDeclGetOutput),
    MethodEntry(StreamInputAvailHandler<gZLibDecompressClass>, kDeclInputAvail),
    MethodEntry(StreamOutputSizeHandler<gZLibDecompressClass>, kDeclOutputSize),
    MethodEntry(Adler32MethodHandler, kDeclAdler32),
    MethodEntry(CRC32MethodHandler, kDeclCRC32),
};

REALproperty gDecompressProperties[] = {
    StandardProperty(kPropOutputBufferSize, offsetof(StreamState, OutputBufferSize), false),
    CounterProperty(kPropTotalInput, kTotalInputOffset, StreamTotalInputGetter<gZLibDecompressClass>,
                    StreamTotalInputSetter<gZLibDecompressClass>),
    CounterProperty(kPropTotalOutput, kTotalOutputOffset, StreamTotalOutputGetter<gZLibDecompressClass>,
                    StreamTotalOutputSetter<gZLibDecompressClass>),
    StandardProperty(kPropError, offsetof(StreamState, Error), true),
    HandlerProperty(kPropErrorMessage, kTypeString, StreamErrorMessageGetter<gZLibDecompressClass>),
    HandlerProperty(kPropVersion, kTypeString, VersionGetter),
};

std::array<REALconstant, kStreamConstantCount> gDecompressConstants = StreamConstantTable();

}  // namespace

REALclassDefinition gZLibDecompressClass =
    ClassDefinition(kClassZLibDecompress, sizeof(StreamState), nullptr,
                    Proc(StreamCloseHandler<gZLibDecompressClass, inflateEnd>),
                    gDecompressProperties, gDecompressMethods, gDecompressConstants.data(),
                    kStreamConstantCount);

}  // namespace zp

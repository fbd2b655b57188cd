// ZLibCompressVXQ: one zlib deflate stream per object, driven step by step
// by the script through the shared stream record.
#include "declarations.h"
#include "functions/functions.h"
#include "host/adapters.h"
#include "host/registration.h"
#include "plugin.h"
#include "streams/stream_state.h"

#include <zlib.h>

namespace zp {
namespace {

StreamState* State(REALobject instance) {
    return StreamOf<gZLibCompressClass>(instance);
}

void CompressEndZipHandler(REALobject instance) {
    StreamState* state = StreamToStep<gZLibCompressClass>(instance);
    if (state == nullptr) return;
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

void CompressInitZipHandler(REALobject instance, RBInteger level) {
    StreamState* state = State(instance);
    PrepareStreamStart(state, deflateEnd);
    state->Error = deflateInit(&state->Stream, level);
}

// The Adler-32 of the input consumed so far in the current stream (0 before
// any stream, 1 right after InitZip), bit for bit.
RBInteger CompressCRCGetHandler(REALobject instance, intptr_t) {
    return static_cast<RBInteger>(static_cast<uint32_t>(State(instance)->Stream.adler));
}

// ---- Registration ----------------------------------------------------------------

REALmethodDefinition gCompressMethods[] = {
    MethodEntry(StreamConstructorHandler<gZLibCompressClass>, kDeclStreamConstructor),
    MethodEntry(StreamCloseHandler<gZLibCompressClass, deflateEnd>, kDeclClose),
    MethodEntry(StreamProcessZipHandler<gZLibCompressClass, deflate>, kDeclProcessZip),
    MethodEntry(CompressEndZipHandler, kDeclEndZip),
    MethodEntry(CompressInitZipHandler, kDeclInitZipLevel),
    MethodEntry(StreamSetInputHandler<gZLibCompressClass>, kDeclSetInput),
    MethodEntry(StreamGetOutputHandler<gZLibCompressClass>, kDeclGetOutput),
    MethodEntry(StreamInputAvailHandler<gZLibCompressClass>, kDeclInputAvail),
    MethodEntry(StreamOutputSizeHandler<gZLibCompressClass>, kDeclOutputSize),
    MethodEntry(Adler32MethodHandler, kDeclAdler32),
    MethodEntry(CRC32MethodHandler, kDeclCRC32),
};

REALproperty gCompressProperties[] = {
    StandardProperty(kPropOutputBufferSize, offsetof(StreamState, OutputBufferSize), false),
    CounterProperty(kPropTotalInput, kTotalInputOffset, StreamTotalInputGetHandler<gZLibCompressClass>,
                    StreamTotalInputSetHandler<gZLibCompressClass>),
    CounterProperty(kPropTotalOutput, kTotalOutputOffset, StreamTotalOutputGetHandler<gZLibCompressClass>,
                    StreamTotalOutputSetHandler<gZLibCompressClass>),
    StandardProperty(kPropError, offsetof(StreamState, Error), true),
    HandlerProperty(kPropVersion, kTypeString, VersionGetHandler),
    HandlerProperty(kPropErrorMessage, kTypeString, StreamErrorMessageGetHandler<gZLibCompressClass>),
    HandlerProperty(kPropCRC, kTypeInteger, CompressCRCGetHandler),
};

auto gCompressConstants = StreamConstantTable();

}  // namespace

REALclassDefinition gZLibCompressClass =
    ClassDefinition(kClassZLibCompress, sizeof(StreamState), nullptr,
                    Proc(StreamCloseHandler<gZLibCompressClass, deflateEnd>),
                    gCompressProperties, gCompressMethods, gCompressConstants);

}  // namespace zp

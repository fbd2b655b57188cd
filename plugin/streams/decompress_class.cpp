// ZLibDecompressVXQ: one zlib inflate stream per object, driven step by step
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

// Finds the record whether or not a stream is started, which InitZip needs; EndZip goes through
// StreamToStep, which can yield null.
StreamState* State(REALobject instance) {
    return StreamOf<gZLibDecompressClass>(instance);
}

// Ends the stream wherever it stands: an unfinished stream is accepted.
void DecompressEndZipHandler(REALobject instance) {
    // inflateEnd gives Z_OK even when the data stopped halfway, so Error does not show that the
    // stream was complete. It leaves the output buffer alone.
    if (StreamState* state = StreamToStep<gZLibDecompressClass>(instance))
        state->Error = inflateEnd(&state->Stream);
}

void DecompressInitZipHandler(REALobject instance) {
    StreamState* state = State(instance);
    // Must come before inflateInit, which overwrites Stream.state and would leak a stream still
    // started. It also drops lent input and rearms the whole buffer, so uncollected output is lost
    // and SetInput has to follow InitZip.
    PrepareStreamStart(state, inflateEnd);
    // Expects a zlib header: gzip data passes here and fails with Z_DATA_ERROR once inflate reads
    // it.
    state->Error = inflateInit(&state->Stream);
}

// ---- Registration ----------------------------------------------------------------

REALmethodDefinition gDecompressMethods[] = {
    MethodEntry(StreamConstructorHandler<gZLibDecompressClass>, kDeclStreamConstructor),
    MethodEntry(StreamCloseHandler<gZLibDecompressClass, inflateEnd>, kDeclClose),
    MethodEntry(StreamProcessZipHandler<gZLibDecompressClass, inflate>, kDeclProcessZip),
    MethodEntry(DecompressEndZipHandler, kDeclEndZip),
    MethodEntry(DecompressInitZipHandler, kDeclInitZip),
    MethodEntry(StreamSetInputHandler<gZLibDecompressClass>, kDeclSetInput),
    MethodEntry(StreamGetOutputHandler<gZLibDecompressClass>, kDeclGetOutput),
    MethodEntry(StreamInputAvailHandler<gZLibDecompressClass>, kDeclInputAvail),
    MethodEntry(StreamOutputSizeHandler<gZLibDecompressClass>, kDeclOutputSize),
    MethodEntry(Adler32MethodHandler, kDeclAdler32),
    MethodEntry(CRC32MethodHandler, kDeclCRC32),
};

// OutputBufferSize is read-only because the waiting count derives from it: size 1000 with
// avail_out 400 means 600 bytes.
REALproperty gDecompressProperties[] = {
    StandardProperty(kPropOutputBufferSize, offsetof(StreamState, OutputBufferSize), false),
    CounterProperty(kPropTotalInput, kTotalInputOffset, StreamTotalInputGetHandler<gZLibDecompressClass>,
                    StreamTotalInputSetHandler<gZLibDecompressClass>),
    CounterProperty(kPropTotalOutput, kTotalOutputOffset, StreamTotalOutputGetHandler<gZLibDecompressClass>,
                    StreamTotalOutputSetHandler<gZLibDecompressClass>),
    StandardProperty(kPropError, offsetof(StreamState, Error), true),
    HandlerProperty(kPropErrorMessage, kTypeString, StreamErrorMessageGetHandler<gZLibDecompressClass>),
    HandlerProperty(kPropVersion, kTypeString, VersionGetHandler),
};

// The class definition keeps a pointer into this array, so it must live as long.
auto gDecompressConstants = StreamConstantTable();

}  // namespace

// Close and the destructor share one handler, so it can run twice on an object.
REALclassDefinition gZLibDecompressClass =
    ClassDefinition(kClassZLibDecompress, sizeof(StreamState), nullptr,
                    Proc(StreamCloseHandler<gZLibDecompressClass, inflateEnd>),
                    gDecompressProperties, gDecompressMethods, gDecompressConstants);

}  // namespace zp

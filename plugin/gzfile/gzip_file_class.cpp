// The registration of GZipFileVXQ: its record, methods in the order scripts
// list them, and its properties.
#include "gzfile/gzip_file_state.h"

#include "declarations.h"
#include "functions/functions.h"
#include "host/registration.h"
#include "plugin.h"

#include <cstddef>

namespace zp {
namespace {

REALmethodDefinition gGZipFileMethods[] = {
    MethodEntry(GZipOpenStringHandler, kDeclOpenString),
    MethodEntry(GZipOpenHandler, kDeclOpen),
    MethodEntry(GZipCloseHandler, kDeclClose),
    MethodEntry(GZipWriteHandler, kDeclWrite),
    MethodEntry(GZipReadHandler, kDeclRead),
    MethodEntry(GZipWriteByteHandler, kDeclWriteByte),
    MethodEntry(GZipReadByteHandler, kDeclReadByte),
    MethodEntry(GZipSetParameterHandler, kDeclSetParameter),
    MethodEntry(GZipFlushHandler, kDeclFlush),
    MethodEntry(GZipRewindHandler, kDeclRewind),
    MethodEntry(Adler32MethodHandler, kDeclAdler32),
    MethodEntry(CRC32MethodHandler, kDeclCRC32),
};

// Handle is served by handlers rather than the standard accessor, so that
// no script can store a value that a member would pass to zlib as a handle.
REALproperty gGZipFileProperties[] = {
    HandlerProperty(kPropHandle, kTypeInteger, GZipHandleGetHandler, GZipHandleSetHandler),
    StandardProperty(kPropLasterror, offsetof(GZipFileState, Lasterror), true),
    HandlerProperty(kPropVersion, kTypeString, VersionGetHandler),
    HandlerProperty(kPropEOF, kTypeBoolean, GZipEOFGetHandler),
    HandlerProperty(kPropErrorMessage, kTypeString, GZipErrorMessageGetHandler),
    HandlerProperty(kPropErrorCode, kTypeInteger, GZipErrorCodeGetHandler),
    HandlerProperty(kPropPosition, kTypeInteger, GZipPositionGetHandler, GZipPositionSetHandler),
};

}  // namespace

REALclassDefinition gGZipFileClass =
    ClassDefinition(kClassGZipFile, sizeof(GZipFileState), Proc(GZipConstructorHandler),
                    Proc(GZipCloseHandler), gGZipFileProperties, gGZipFileMethods);

}  // namespace zp

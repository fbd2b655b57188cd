// The wrapped calls of the plugin's fault-injection variant, and their
// controls (faults.h).
#include <zp_faults/faults.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>

#include <unistd.h>

// C linkage keeps the names unmangled, as the linker's --wrap looks for exactly __wrap_ plus the
// symbol. Default visibility exports them even if the build hides symbols.
#define ZP_FAULTS_API extern "C" __attribute__((visibility("default")))

namespace {

// Indexes calls, plans and kNames alike. kCallCount has to stay last, as it sizes those arrays.
enum Call : int {
    kCalloc,
    kTmpfile,
    kFwrite,
    kFflush,
    kFseek,
    kFclose,
    kDup,
    kGzopen,
    kGzdopen,
    kGzclose,
    kCompress2,
    kUncompress,
    kDeflateInit,
    kInflateInit,
    kInflate,
    kGzwrite,
    kGzputc,
    kGzread,
    kGzgetc,
    kGzflush,
    kGzsetparams,
    kGzrewind,
    kCallCount
};

// Must keep the order of Call: the wrappers use the enumerator while the controls search by name,
// so a swapped pair would fail the wrong call, and a missing entry would hand strcmp a null. The
// trailing underscore belongs to the names because zlib.h makes deflateInit and inflateInit macros
// over these functions.
const char* const kNames[kCallCount] = {
    "calloc",  "tmpfile",   "fwrite",     "fflush",       "fseek",        "fclose",  "dup",
    "gzopen",  "gzdopen",   "gzclose",    "compress2",    "uncompress",   "deflateInit_",
    "inflateInit_", "inflate", "gzwrite", "gzputc",  "gzread",       "gzgetc",       "gzflush",
    "gzsetparams",  "gzrewind",
};

// skip is used up before times: with skip 2 and times 1, two calls pass, the third fails and later
// ones pass again.
struct Plan {
    int skip = 0;
    int times = 0;
};

// Never destroyed: the plugin may still call in while the process winds down.
struct State {
    long calls[kCallCount] = {};
    Plan plans[kCallCount] = {};
    long failed = 0;
    std::unordered_set<void*> blocks;
    std::unordered_set<std::FILE*> files;
    // Adding to the end of a deque leaves its existing strings in place, so pointers given out by
    // ZPFaultsFault survive further messages.
    std::deque<std::string> faults;
};

// Built on first use, so a wrapped call made during static initialisation already finds it.
State& state() {
    static State* s = new State;
    return *s;
}

int indexOf(const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < kCallCount; ++i)
        if (std::strcmp(kNames[i], name) == 0) return i;
    return -1;
}

// Counts a call; true when it is to fail.
bool failing(Call c) {
    State& s = state();
    ++s.calls[c];
    Plan& p = s.plans[c];
    if (p.skip > 0) {
        --p.skip;
        return false;
    }
    if (p.times > 0) {
        --p.times;
        ++s.failed;
        return true;
    }
    return false;
}

void fault(const std::string& message) {
    // If the message cannot be stored it is dropped, since an exception must not escape through a
    // wrapper that stands in for a C function.
    try {
        state().faults.push_back(message);
    } catch (...) {
    }
}

}  // namespace

// ---- The wrapped calls -------------------------------------------------------------

ZP_FAULTS_API void* __wrap_calloc(size_t count, size_t size) {
    if (failing(kCalloc)) return nullptr;
    void* p = std::calloc(count, size);
    if (p != nullptr) {
        // The block has to be on record before the plugin gets it, or its later free would be
        // counted as misuse and not carried out. If recording fails, the block is given back and
        // the caller sees an ordinary failed calloc.
        try {
            state().blocks.insert(p);
        } catch (...) {
            std::free(p);
            return nullptr;
        }
    }
    return p;
}

ZP_FAULTS_API void __wrap_free(void* p) {
    // C allows free of null, and null is not put on record, so without this return it would be
    // reported as misuse.
    if (p == nullptr) return;
    // erase looks up and forgets in one step, so a second free of the same pointer finds nothing.
    if (state().blocks.erase(p) == 0) {
        // Not the plugin's block, or freed already: leave it alone.
        fault("free of a block that the plugin's calloc did not give, or freed already");
        return;
    }
    std::free(p);
}

ZP_FAULTS_API std::FILE* __wrap_tmpfile(void) {
    if (failing(kTmpfile)) return nullptr;
    std::FILE* f = std::tmpfile();
    if (f != nullptr) {
        // Same rule as for calloc: a stream that cannot be recorded is closed again, or
        // __wrap_fclose would report it later.
        try {
            state().files.insert(f);
        } catch (...) {
            std::fclose(f);
            return nullptr;
        }
    }
    return f;
}

ZP_FAULTS_API size_t __wrap_fwrite(const void* p, size_t size, size_t count, std::FILE* f) {
    if (failing(kFwrite)) return 0;
    return std::fwrite(p, size, count, f);
}

ZP_FAULTS_API int __wrap_fflush(std::FILE* f) {
    if (failing(kFflush)) return EOF;
    return std::fflush(f);
}

ZP_FAULTS_API int __wrap_fseek(std::FILE* f, long offset, int whence) {
    if (failing(kFseek)) return -1;
    return std::fseek(f, offset, whence);
}

ZP_FAULTS_API int __wrap_fclose(std::FILE* f) {
    if (state().files.erase(f) == 0) fault("fclose of a stream that the plugin's tmpfile did not give");
    // A stream is gone after fclose even when that fails, so callers do not close it twice.
    // Leaving out the real close on a planned failure would therefore leak it.
    const bool fail = failing(kFclose);
    const int result = std::fclose(f);
    return fail ? EOF : result;
}

ZP_FAULTS_API int __wrap_dup(int fd) {
    if (failing(kDup)) return -1;
    return dup(fd);
}

ZP_FAULTS_API gzFile __wrap_gzopen(const char* path, const char* mode) {
    if (failing(kGzopen)) return nullptr;
    return gzopen(path, mode);
}

ZP_FAULTS_API gzFile __wrap_gzdopen(int fd, const char* mode) {
    // A failure leaves the descriptor with the caller, who still has to close it.
    if (failing(kGzdopen)) return nullptr;
    return gzdopen(fd, mode);
}

ZP_FAULTS_API int __wrap_gzclose(gzFile file) {
    // As with fclose, only the answer is replaced; the handle is closed either way.
    const bool fail = failing(kGzclose);
    const int result = gzclose(file);
    return fail ? Z_ERRNO : result;
}

ZP_FAULTS_API int __wrap_compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen,
                                   int level) {
    // Returns before dest or destLen is touched, so both keep what the caller put there.
    if (failing(kCompress2)) return Z_MEM_ERROR;
    return compress2(dest, destLen, source, sourceLen, level);
}

ZP_FAULTS_API int __wrap_uncompress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
    if (failing(kUncompress)) return Z_MEM_ERROR;
    return uncompress(dest, destLen, source, sourceLen);
}

ZP_FAULTS_API int __wrap_deflateInit_(z_streamp strm, int level, const char* version, int streamSize) {
    if (failing(kDeflateInit)) {
        // zlib clears the message before it asks for memory.
        if (strm != nullptr) strm->msg = Z_NULL;
        return Z_MEM_ERROR;
    }
    return deflateInit_(strm, level, version, streamSize);
}

ZP_FAULTS_API int __wrap_inflateInit_(z_streamp strm, const char* version, int streamSize) {
    if (failing(kInflateInit)) {
        // As for deflateInit_: a caller that reads msg after the failure finds null and not a
        // leftover pointer.
        if (strm != nullptr) strm->msg = Z_NULL;
        return Z_MEM_ERROR;
    }
    return inflateInit_(strm, version, streamSize);
}

ZP_FAULTS_API int __wrap_inflate(z_streamp strm, int flush) {
    // zlib allocates its window once it has written output, after the
    // call's work: the output stays written, the result is Z_MEM_ERROR.
    const bool fail = failing(kInflate);
    const int result = inflate(strm, flush);
    // Replaces only Z_OK, Z_STREAM_END (1) and Z_NEED_DICT (2). A real error such as Z_DATA_ERROR
    // (-3) passes through, though the planned failure is used up and counted.
    return fail && result >= 0 ? Z_MEM_ERROR : result;
}

ZP_FAULTS_API int __wrap_gzwrite(gzFile file, voidpc buf, unsigned len) {
    // gzwrite reports an error as 0, where gzread uses -1.
    if (failing(kGzwrite)) return 0;
    return gzwrite(file, buf, len);
}

ZP_FAULTS_API int __wrap_gzputc(gzFile file, int c) {
    if (failing(kGzputc)) return -1;
    return gzputc(file, c);
}

ZP_FAULTS_API int __wrap_gzread(gzFile file, voidp buf, unsigned len) {
    if (failing(kGzread)) return -1;
    return gzread(file, buf, len);
}

ZP_FAULTS_API int __wrap_gzgetc(gzFile file) {
    if (failing(kGzgetc)) return -1;
    // The parentheses stop zlib.h's gzgetc macro from expanding, so the library function is
    // called.
    return (gzgetc)(file);
}

ZP_FAULTS_API int __wrap_gzflush(gzFile file, int flush) {
    if (failing(kGzflush)) return Z_ERRNO;
    return gzflush(file, flush);
}

ZP_FAULTS_API int __wrap_gzsetparams(gzFile file, int level, int strategy) {
    if (failing(kGzsetparams)) return Z_ERRNO;
    return gzsetparams(file, level, strategy);
}

ZP_FAULTS_API int __wrap_gzrewind(gzFile file) {
    if (failing(kGzrewind)) return -1;
    return gzrewind(file);
}

// ---- Controls --------------------------------------------------------------------------

ZP_FAULTS_API const char* ZPFaultsName(int index) {
    return index >= 0 && index < kCallCount ? kNames[index] : nullptr;
}

ZP_FAULTS_API int ZPFaultsFail(const char* name, int skip, int times) {
    const int i = indexOf(name);
    if (i < 0) return 0;
    // Negative numbers become 0, and times 0 cancels a plan. skip counts from this moment, not
    // from the last reset.
    state().plans[i] = Plan{skip > 0 ? skip : 0, times > 0 ? times : 0};
    return 1;
}

ZP_FAULTS_API long ZPFaultsCallCount(const char* name) {
    const int i = indexOf(name);
    return i < 0 ? -1 : state().calls[i];
}

ZP_FAULTS_API long ZPFaultsFailedCalls(void) { return state().failed; }

ZP_FAULTS_API long ZPFaultsLiveBlocks(void) { return static_cast<long>(state().blocks.size()); }

ZP_FAULTS_API long ZPFaultsLiveFiles(void) { return static_cast<long>(state().files.size()); }

ZP_FAULTS_API long ZPFaultsFaultCount(void) { return static_cast<long>(state().faults.size()); }

ZP_FAULTS_API const char* ZPFaultsFault(long index) {
    State& s = state();
    if (index < 0 || static_cast<size_t>(index) >= s.faults.size()) return nullptr;
    return s.faults[static_cast<size_t>(index)].c_str();
}

ZP_FAULTS_API void ZPFaultsReset(void) {
    State& s = state();
    for (long& c : s.calls) c = 0;
    for (Plan& p : s.plans) p = Plan{};
    s.failed = 0;
    // Ends the life of the texts ZPFaultsFault returned, so copy them first. blocks and files are
    // kept because forgetting them would turn the plugin's later free and fclose calls into
    // misuse.
    s.faults.clear();
}

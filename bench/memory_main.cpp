// zp_bench_memory: how much memory the one-shot functions and SetInput take.
//
// This program replaces malloc and its relatives with thin wrappers over the
// C library's own allocator that count the bytes alive, so every allocation
// of the plugin (loaded into this process), of zlib and of the host stand-in
// is seen. It prints its findings as Markdown list items and exits with 1
// when a bound is not kept.
#include "corpus.h"
#include "direct.h"

#include <hostsim/host.h>
#include <zlib.h>

#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

// ---- Counting allocator -------------------------------------------------------

extern "C" {
// glibc's own names for its allocator. The wrappers must call these, since calling malloc from
// inside malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {
// Plain integers with constant initial values, so they are ready for allocations made before main
// starts. Nothing locks them: the counts hold only while one thread allocates at a time.
long long gLive = 0, gPeak = 0, gAllocated = 0, gAllocations = 0;

void Added(void* p) {
    if (p == nullptr) return;
    // Counts the block's usable size, which may exceed the size asked for. Removed reads the same
    // figure, so a block adds and takes off equal amounts.
    const long long n = static_cast<long long>(malloc_usable_size(p));
    gLive += n;
    gAllocated += n;
    ++gAllocations;
    if (gLive > gPeak) gPeak = gLive;
}
// Must run before the block is freed, since its size cannot be read afterwards. Only gLive goes
// down; the totals and the peak keep their values.
void Removed(void* p) {
    if (p != nullptr) gLive -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    Added(p);
    return p;
}
void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    Added(p);
    return p;
}
void* realloc(void* old, size_t n) {
    // Taken off first, because a successful realloc may free the old block. The new block then
    // counts in full towards gAllocated, not just its growth.
    Removed(old);
    void* p = __libc_realloc(old, n);
    // A null result with n of 0 means glibc freed the old block, so it stays taken off. With n
    // above 0 the call failed: the old block is put back, and the totals that Added raised are
    // lowered again.
    if (p == nullptr && old != nullptr && n != 0) {
        Added(old);  // the old block stays
        --gAllocations;
        gAllocated -= static_cast<long long>(malloc_usable_size(old));
        return nullptr;
    }
    Added(p);
    return p;
}
void free(void* p) {
    Removed(p);
    __libc_free(p);
}
// The aligned variants below go through here, so their blocks are counted once.
void* memalign(size_t align, size_t n) {
    void* p = __libc_memalign(align, n);
    Added(p);
    return p;
}
void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
// Reports failure through the return value and leaves *out untouched.
int posix_memalign(void** out, size_t align, size_t n) {
    void* p = memalign(align, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void* valloc(size_t n) { return memalign(4096, n); }
// Rounds up to whole 4096-byte pages: 5000 becomes 8192, and 4096 stays 4096.
void* pvalloc(size_t n) { return memalign(4096, (n + 4095) & ~size_t{4095}); }
}

// ---- Measurements ----------------------------------------------------------------

namespace {

using hostsim::Host;
using hostsim::String;
using hostsim::Value;
using zpbench::kKiB;
using zpbench::kMiB;

// What one call took: the highest and the final bytes alive above what was
// alive before it, and what it allocated in all.
struct Probe {
    long long before = 0;
    long long allocationsBefore = 0, allocatedBefore = 0;
    // Resets the shared gPeak, so only one probe can measure a peak at a time; starting a second
    // spoils the first one's reading.
    void start() {
        before = gLive;
        gPeak = gLive;
        allocationsBefore = gAllocations;
        allocatedBefore = gAllocated;
    }
    long long peak() const { return gPeak - before; }
    // Goes below zero when the measured code frees more than it allocates.
    long long held() const { return gLive - before; }
    long long allocations() const { return gAllocations - allocationsBefore; }
    long long allocated() const { return gAllocated - allocatedBefore; }
};

// Picks the unit by size: 1023 gives "1023 B" and 1536 gives "1.5 KiB".
std::string Bytes(long long n) {
    char buf[64];
    if (n >= static_cast<long long>(kMiB)) {
        std::snprintf(buf, sizeof buf, "%.2f MiB", static_cast<double>(n) / kMiB);
    } else if (n >= static_cast<long long>(kKiB)) {
        std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(n) / kKiB);
    } else {
        std::snprintf(buf, sizeof buf, "%lld B", n);
    }
    return buf;
}

// Whole-number division, so a size that is not an exact multiple of its unit loses the fraction.
std::string Label(std::size_t n) {
    return n >= kMiB ? std::to_string(n / kMiB) + " MiB" : std::to_string(n / kKiB) + " KiB";
}

// What zlib itself takes for one compress2 or uncompress call (its stream
// state and window), measured with the output block allocated beforehand.
long long ZlibCompressState(const std::string& data) {
    // The same size that main expects of the plugin's block. It is allocated before start(), so it
    // drops out of the peak.
    const std::size_t cap = data.size() + data.size() / 8 + 12;
    auto* block = static_cast<Bytef*>(std::calloc(1, cap));
    uLongf written = cap;
    Probe p;
    p.start();
    compress2(block, &written, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 6);
    // zlib frees its stream state before compress2 returns, so the state shows in the peak and not
    // in the bytes held.
    const long long peak = p.peak();
    std::free(block);
    return peak;
}

long long ZlibUncompressState(const std::string& comp, std::size_t size) {
    const std::size_t cap = size + 1024;
    // Comes to size + 1034 bytes, the figure main uses for dBlock.
    auto* block = static_cast<Bytef*>(std::calloc(1, cap + 10));
    uLongf written = cap;
    Probe p;
    p.start();
    uncompress(block, &written, reinterpret_cast<const Bytef*>(comp.data()),
               static_cast<uLong>(comp.size()));
    const long long peak = p.peak();
    std::free(block);
    return peak;
}

constexpr long long kSlack = 8 * 1024;  // the allocator's rounding, page tails

}  // namespace

// Measures the one-shot functions at three sizes, then SetInput of two classes. A broken bound
// clears ok but does not stop the run, so the report still covers the sizes that follow.
int main() {
    const char* env = std::getenv("ZP_PLUGIN");
    // A non-empty ZP_PLUGIN in the environment wins over ZP_PLUGIN_PATH.
    const std::string plugin = env && *env ? env : ZP_PLUGIN_PATH;
    bool ok = true;
    {
        Host host;
        host.load(plugin);
        // As large as the biggest size measured. Smaller sizes take its first bytes, so the 4 KiB
        // input lies within the first chunk.
        const zpbench::Corpus corpus = zpbench::BuildCorpus(16 * kMiB);
        const hostsim::MethodInfo* cm = host.findGlobal("CompressZLibVXQ");
        const hostsim::MethodInfo* dm = host.findGlobal("DecompressZLibVXQ");
        using Fn = REALstring (*)(REALstring, RBInteger);
        // The cast is unchecked: Fn must match the handler's real signature.
        const auto compress = reinterpret_cast<Fn>(cm->handler);
        const auto decompress = reinterpret_cast<Fn>(dm->handler);

        std::cout << "- Memory of the one-shot functions (peak bytes alive above what was "
                     "alive before the call, the input string included in neither):\n";
        for (std::size_t n : {4 * kKiB, 1 * kMiB, 16 * kMiB}) {
            const std::string data = corpus.bytes.substr(0, n);
            const String in = host.str(data);

            // CompressZLibVXQ
            const long long cState = ZlibCompressState(data);
            // For 4 KiB this is 4096 + 512 + 12 = 4620 bytes.
            const long long cBlock = static_cast<long long>(n + n / 8 + 12);
            Probe p;
            long long cPeak, cResult;
            std::string compressed;
            {
                zpbench::DirectCalls calls(&host);
                // Started after the frame opens, so the cost of opening it is left out.
                p.start();
                REALstring r = compress(in.get(), 6);
                // Both readings come before adopt() and str(), whose allocations would otherwise
                // count as the plugin's.
                cPeak = p.peak();
                cResult = p.held();
                String out = String::adopt(r);
                compressed = out.str();
            }
            // Allows one work block, the result and zlib's state to be alive together, plus slack.
            // The result's size is measured rather than predicted, so a longer result raises the
            // bound with it. The sum printed below leaves the slack out.
            const long long cBound = cBlock + cResult + cState + kSlack;
            const bool cOk = cPeak <= cBound;
            ok = ok && cOk;
            std::cout << "  - CompressZLibVXQ(level 6), " << Label(n) << ": peak " << Bytes(cPeak)
                      << "; block " << Bytes(cBlock) << " + result " << Bytes(cResult)
                      << " + zlib's own state " << Bytes(cState) << " = "
                      << Bytes(cBlock + cResult + cState) << ": "
                      << (cOk ? "within" : "**over**") << "\n";

            // DecompressZLibVXQ with the exact size
            const String comp = host.str(compressed);
            const long long dState = ZlibUncompressState(compressed, n);
            // For 4 KiB this is 4096 + 1034 = 5130 bytes.
            const long long dBlock = static_cast<long long>(n + 1034);
            long long dPeak, dResult;
            {
                zpbench::DirectCalls calls(&host);
                p.start();
                REALstring r = decompress(comp.get(), static_cast<RBInteger>(n));
                dPeak = p.peak();
                dResult = p.held();
                String out = String::adopt(r);
                // Comparing with the original data checks the round trip through both functions.
                if (out.bytes() != data) {
                    std::cout << "  - DecompressZLibVXQ returned other bytes\n";
                    ok = false;
                }
            }
            const long long dBound = dBlock + dResult + dState + kSlack;
            const bool dOk = dPeak <= dBound;
            ok = ok && dOk;
            std::cout << "  - DecompressZLibVXQ(size = " << n << "), " << Label(n) << ": peak "
                      << Bytes(dPeak) << "; block " << Bytes(dBlock) << " + result "
                      << Bytes(dResult) << " + zlib's own state " << Bytes(dState) << " = "
                      << Bytes(dBlock + dResult + dState) << ": "
                      << (dOk ? "within" : "**over**") << "\n";
        }

        // SetInput keeps a reference to the script's string; it must not copy it.
        std::cout << "- Memory of SetInput (bytes allocated during the call):\n";
        for (const char* cls : {"ZLibCompressVXQ", "ZLibDecompressVXQ"}) {
            const hostsim::ClassInfo* ci = host.findClass(cls);
            const hostsim::MethodInfo* set = ci ? ci->findMethod("SetInput") : nullptr;
            if (set == nullptr) {
                // An absent class or method is reported but does not fail the run.
                std::cout << "  - " << cls << ": not built yet\n";
                continue;
            }
            using SetFn = RBBoolean (*)(REALobject, REALstring);
            const auto setInput = reinterpret_cast<SetFn>(set->handler);
            // One object serves the warm-up and the three sizes, so the cost of creating it falls
            // outside the probes.
            hostsim::Object o = host.create(cls, {Value(int32_t{65536})});
            {
                // The first calls look the host's entry points up (the
                // stand-in records each lookup): not SetInput's own cost.
                const String a = host.str("warm"), b = host.str("up");
                zpbench::DirectCalls calls(&host);
                setInput(o.get(), a.get());
                // The second call also covers replacing a string that the object already holds, as
                // the first measured call does.
                setInput(o.get(), b.get());
            }
            std::ostringstream line;
            long long worst = 0;
            for (std::size_t n : {4 * kKiB, 1 * kMiB, 16 * kMiB}) {
                const String in = host.str(corpus.bytes.substr(0, n));
                Probe p;
                long long allocated, allocations;
                {
                    zpbench::DirectCalls calls(&host);
                    p.start();
                    setInput(o.get(), in.get());
                    // Copied out before the report line is built, as building it may allocate.
                    allocated = p.allocated();
                    allocations = p.allocations();
                }
                line << (n == 4 * kKiB ? "" : "; ") << Label(n) << ": " << allocated << " B in "
                     << allocations << " allocations";
                // Uses the total allocated in the call, so a copy made and freed again still
                // counts; held() would miss it.
                worst = std::max(worst, allocated);
            }
            // Release the last string before the next size's is made.
            host.invoke(o, "Close");
            // Zero with no slack: even one small allocation fails the check.
            const bool setOk = worst == 0;  // it only takes a reference
            ok = ok && setOk;
            std::cout << "  - " << cls << ".SetInput: " << line.str() << ": "
                      << (setOk ? "nothing grows with the input" : "**allocates**") << "\n";
        }
        // Checked while host is still alive but after the strings and objects made in the loops
        // have gone out of scope, so a string counted here is one that was not given back.
        if (!host.faults().empty() || host.liveStrings() != 0) {
            for (const auto& f : host.faults()) std::cerr << "host fault: " << f << "\n";
            std::cerr << "strings alive at the end: " << host.liveStrings() << "\n";
            ok = false;
        }
    }
    return ok ? 0 : 1;
}

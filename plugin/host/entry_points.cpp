#include "host/entry_points.h"

namespace zp {
namespace {

REALresolver gResolver = nullptr;

REALproc LookUp(const char* name) { return gResolver ? gResolver(name) : nullptr; }

// A slot: the entry point once found, null until then.
template <typename Proc>
struct Slot {
    const char* name;
    Proc proc;
};

// The slot's entry point, asking the resolver while it has none. A null
// answer is stored too, so the slot stays empty and the next call asks again.
template <typename Proc>
Proc Resolve(Slot<Proc>& slot) {
    if (slot.proc == nullptr) slot.proc = reinterpret_cast<Proc>(LookUp(slot.name));
    return slot.proc;
}

// One slot per entry point of the interface's list.
#define ZP_ENTRY_SLOT(Name, Proc, ...) Slot<Proc> g##Name{RB_ENTRY_NAME(Name), nullptr};
RB_ENTRY_POINTS(ZP_ENTRY_SLOT)
#undef ZP_ENTRY_SLOT

}  // namespace

void SetResolver(REALresolver resolver) { gResolver = resolver; }

// One caller per entry point: the entry point's result, or the list's result
// on failure while the host has none.
#define ZP_ENTRY_CALLER(Name, Proc, Result, Failure, Params, Args) \
    Result Name Params {                                           \
        const Proc f = Resolve(g##Name);                           \
        if (f == nullptr) return static_cast<Result>(Failure);     \
        return f Args;                                             \
    }
RB_ENTRY_POINTS(ZP_ENTRY_CALLER)
#undef ZP_ENTRY_CALLER

bool HostReleasesStrings() { return Resolve(gREALUnlockString) != nullptr; }

bool HoldString(REALstring s) {
    if (Resolve(gREALLockString) == nullptr || !HostReleasesStrings()) return false;
    REALLockString(s);
    return true;
}

}  // namespace zp

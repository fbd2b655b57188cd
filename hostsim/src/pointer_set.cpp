/*
 * Keeps a set of addresses in a power-of-two table, probed linearly from a mixed hash. An erased
 * address leaves a mark so that later probes go on past it, and a rebuild drops the marks, at the
 * same size or at double. insert relies on its caller for uniqueness: it takes the first free slot
 * without looking for the address.
 */
#include "pointer_set.h"

namespace hostsim {
namespace detail {

// With 64 slots and 32 in use the next insert rebuilds: to 128 if all 32 are addresses (33 * 4 >
// 64), to 64 again if only 10 are (11 * 4 <= 64).
void PointerSet::insert(const void* p) {
    // At most half the slots in use, so that every probe ends soon on an
    // empty one.
    if ((used_ + 1) * 2 > slots_.size())
        rebuild(slots_.empty() ? 64 : (size_ + 1) * 4 > slots_.size() ? slots_.size() * 2 : slots_.size());
    const auto key = reinterpret_cast<uintptr_t>(p);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(key);
    while (slots_[i] != kEmpty && slots_[i] != kRemoved) i = (i + 1) & mask;
    // A reused removed slot is in used_ already.
    if (slots_[i] == kEmpty) ++used_;
    slots_[i] = key;
    ++size_;
}

void PointerSet::erase(const void* p) {
    if (slots_.empty() || p == nullptr) return;
    const auto key = reinterpret_cast<uintptr_t>(p);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(key);; i = (i + 1) & mask) {
        if (slots_[i] == kEmpty) return;
        if (slots_[i] == key) {
            slots_[i] = kRemoved;
            --size_;
            return;
        }
    }
}

void PointerSet::rebuild(std::size_t capacity) {
    // Allocated before the swap, so a failure leaves the set as it was.
    std::vector<uintptr_t> old(capacity, kEmpty);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (uintptr_t key : old) {
        if (key == kEmpty || key == kRemoved) continue;
        std::size_t i = home(key);
        while (slots_[i] != kEmpty) i = (i + 1) & mask;
        slots_[i] = key;
    }
    used_ = size_;
}

std::vector<void*> PointerSet::items() const {
    std::vector<void*> out;
    out.reserve(size_);
    for (uintptr_t key : slots_)
        if (key != kEmpty && key != kRemoved) out.push_back(reinterpret_cast<void*>(key));
    return out;
}

void PointerSet::clear() {
    slots_.clear();
    size_ = 0;
    used_ = 0;
}

}  // namespace detail
}  // namespace hostsim

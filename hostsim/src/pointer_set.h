// A set of addresses in one open-addressed table. Adding and removing an
// address allocates nothing (the table only doubles now and then), which
// matters because the host adds and removes one for every string it makes
// and frees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostsim {
namespace detail {

class PointerSet {
public:
    // Inline: the host asks on every entry point that takes a handle.
    bool contains(const void* p) const {
        if (slots_.empty() || p == nullptr) return false;
        const auto key = reinterpret_cast<uintptr_t>(p);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = home(key);; i = (i + 1) & mask) {
            if (slots_[i] == key) return true;
            if (slots_[i] == kEmpty) return false;
        }
    }
    // p is not null and not in the set. Throws std::bad_alloc when the table
    // cannot grow; the set is then as it was.
    void insert(const void* p);
    // Removes p if it is in the set.
    void erase(const void* p);
    std::size_t size() const { return size_; }
    // Every address in the set, in no particular order.
    std::vector<void*> items() const;
    void clear();

private:
    static constexpr uintptr_t kEmpty = 0;
    static constexpr uintptr_t kRemoved = 1;   // a slot whose address was erased: probing goes on past it
    std::size_t home(uintptr_t key) const {
        // Allocations are aligned, so the low bits say little: mix them all in.
        uint64_t h = key;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return static_cast<std::size_t>(h) & (slots_.size() - 1);
    }
    void rebuild(std::size_t capacity);

    std::vector<uintptr_t> slots_;
    std::size_t size_ = 0;   // addresses in the set
    std::size_t used_ = 0;   // slots not empty: addresses and removed ones
};

}  // namespace detail
}  // namespace hostsim

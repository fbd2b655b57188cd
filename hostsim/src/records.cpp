// The host's own records of the values a plugin holds: strings (one block
// with their bytes, reference counts split between the host and the
// plugin) and instances (a guarded header before the instance data), and
// the classes an instance may be of.
#include "internal.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace hostsim {

using detail::equalsIgnoreCase;

// ---- Strings ---------------------------------------------------------------------

StringRecord* Host::Impl::newString(const void* bytes, int32_t length, uint32_t encoding) {
    // The record and its storage in one block, the storage last: exactly
    // one host byte and the data, nothing after the last byte, so a read
    // past the end is caught by AddressSanitizer.
    void* block = std::malloc(sizeof(StringRecord) + static_cast<std::size_t>(length) + 1);
    if (block == nullptr) throw std::bad_alloc();
    auto* rec = new (block) StringRecord();
    rec->storage = static_cast<char*>(block) + sizeof(StringRecord);
    rec->storage[0] = 0;
    if (length > 0) std::memcpy(rec->storage + 1, bytes, static_cast<std::size_t>(length));
    rec->length = length;
    rec->refs = 1;
    rec->encoding = encoding;
    rec->pub.hostWord0 = 1;
    rec->pub.buffer = rec->storage;
    rec->pub.hostWord2 = encoding;
    rec->pub.length = length;
    // The set may fail to grow. The block is then freed here, before the live counts have been
    // touched.
    try {
        strings.insert(rec);
    } catch (...) {
        deleteString(rec);
        throw;
    }
    ++liveStrings;
    ++liveStringRefs;
    return rec;
}

void Host::Impl::deleteString(StringRecord* r) {
    r->~StringRecord();
    std::free(r);
}

bool Host::Impl::stringAlive(REALstring s) const { return strings.contains(s); }

// A string is live while it has references beyond baseRefs, so the first of these adds to
// liveStrings. For a pinned string with refs 1 and baseRefs 1, a retain gives refs 2 and one more
// live string.
void Host::Impl::retainString(StringRecord* r) {
    if (r->refs == r->baseRefs) ++liveStrings;
    ++r->refs;
    ++liveStringRefs;
    r->pub.hostWord0 = static_cast<uint32_t>(r->refs);
}

// The reverse of retainString. With refs 2 and baseRefs 1 both live counts drop and the record
// stays, at refs 1. Releasing that base reference too leaves the counts alone, as it was not
// counted, and frees the record.
void Host::Impl::releaseString(StringRecord* r) {
    if (r->refs > r->baseRefs) {
        --liveStringRefs;
        if (r->refs - 1 == r->baseRefs) --liveStrings;
    }
    --r->refs;
    r->pub.hostWord0 = static_cast<uint32_t>(r->refs);
    if (r->refs <= 0) freeString(r);
}

void Host::Impl::freeString(StringRecord* r) {
    if (r->pub.buffer != r->storage || r->pub.length != r->length)
        fault("the record of a host string was changed by the plugin");
    // Out of the set first, so that stringAlive does not find an address whose memory is gone.
    strings.erase(r);
    deleteString(r);
}

// newString counts its one reference as live. Making it the base reference means taking it out of
// both counts again, and pluginRefs then gives 1 - 1 - 0 = 0: the plugin holds nothing it could
// release.
String Host::Impl::pinnedString(const std::string& bytes) {
    StringRecord* r = newString(bytes.data(), static_cast<int32_t>(bytes.size()), RB_ENCODING_BINARY);
    r->baseRefs = 1;
    --liveStrings;
    --liveStringRefs;
    String out = String::adopt(reinterpret_cast<REALstring>(r));
    r->hostRefs = 0;   // the handle stands for the host's own base reference
    return out;
}

// ---- Objects -----------------------------------------------------------------------

ObjectRecord* Host::Impl::objectRecord(REALobject o) const {
    if (o == nullptr) return nullptr;
    auto it = objects.find(o);
    return it == objects.end() ? nullptr : it->second.get();
}

REALobject Host::Impl::newObject(const ClassInfo& cls) {
    auto rec = std::make_unique<ObjectRecord>();
    // Only the address is kept, so the ClassInfo must stay in place as long as the instance lives.
    rec->cls = &cls;
    rec->offset = options.instanceDataOffset;
    const std::size_t size = static_cast<std::size_t>(rec->offset) + cls.dataSize;
    rec->block = static_cast<unsigned char*>(std::malloc(size));
    if (rec->block == nullptr) throw std::bad_alloc();
    std::memset(rec->block, detail::kGuardByte, rec->offset);
    std::memset(rec->block + rec->offset, 0, cls.dataSize);
    rec->refs = 1;
    REALobject o = reinterpret_cast<REALobject>(rec->block);
    try {
        objects.emplace(o, std::move(rec));
    } catch (...) {
        // ObjectRecord does not free its block, so it is freed by hand when the table cannot take
        // the record.
        std::free(o);
        throw;
    }
    return o;
}

void Host::Impl::retainObject(REALobject o) {
    if (ObjectRecord* r = objectRecord(o)) ++r->refs;
}

void Host::Impl::releaseObject(REALobject o) {
    ObjectRecord* r = objectRecord(o);
    if (r == nullptr) return;
    if (--r->refs > 0 || r->destroying) return;
    // The destructor may retain and release its own instance. The flag makes such a nested release
    // return above instead of destroying the instance a second time.
    r->destroying = true;
    if (r->cls->destructor != nullptr) {
        Object raised = runObjectProc(r->cls->destructor, o, "destructor");
        if (!raised.isNil()) fault("the destructor of " + r->cls->name + " raised an exception");
    }
    // After the destructor, so that its writes are checked too, and before the block is freed.
    checkGuard(*r, Where{r->cls, "destruction", {}});
    r->message = String();
    std::free(r->block);
    // Ends the record as well: r must not be used after this. The key is only compared as an
    // address, not read through.
    objects.erase(o);
}

void Host::Impl::checkGuard(ObjectRecord& r, const Where& where) {
    if (r.guardReported) return;
    static const auto kGuard = [] {
        std::array<unsigned char, 256> a{};
        a.fill(detail::kGuardByte);
        return a;
    }();
    bool intact = true;
    // Compares in steps of up to 256 bytes: an offset of 300 takes one of 256 and one of 44. An
    // offset of 0 has no header and passes.
    for (uint32_t at = 0; at < r.offset && intact; at += static_cast<uint32_t>(kGuard.size())) {
        const std::size_t n = std::min<std::size_t>(kGuard.size(), r.offset - at);
        intact = std::memcmp(r.block + at, kGuard.data(), n) == 0;
    }
    if (intact) return;
    // Set before reporting, so an instance gives one fault however often it is checked.
    r.guardReported = true;
    fault("the " + std::to_string(r.offset) + " bytes before the instance data of a " + r.cls->name +
          " were overwritten (after " + where.text() +
          "): a handler wrote outside its instance data (does it add the class's instance data "
          "offset?)");
}

// The plugin's classes come before the host's. The result points into a vector, so it must not be
// kept while classes may still be added.
const ClassInfo* Host::Impl::findAnyClass(std::string_view name) const {
    for (const ClassInfo& c : classes)
        if (equalsIgnoreCase(c.name, name)) return &c;
    for (const ClassInfo& c : hostClasses)
        if (equalsIgnoreCase(c.name, name)) return &c;
    return nullptr;
}

bool Host::Impl::isKindOf(const ClassInfo* cls, std::string_view name) const {
    if (equalsIgnoreCase(name, "Object")) return true;
    // The limit ends the walk when superclasses form a circle, such as A under B under A. A
    // superclass that is not found gives null, which ends it too.
    for (int depth = 0; cls != nullptr && depth < 64; ++depth) {
        if (equalsIgnoreCase(cls->name, name)) return true;
        if (cls->superName.empty()) return false;
        cls = findAnyClass(cls->superName);
    }
    return false;
}

}  // namespace hostsim

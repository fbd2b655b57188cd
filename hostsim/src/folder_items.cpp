// The file records behind the folder item entry points of the host
// stand-in. The records are filled through the platform stand-in
// (ZPPlatformMakeFSRef, ZPPlatformMakeFSSpec), so a plugin holds only
// opaque references until it asks the platform for a path.
#include "folder_items.h"

#if __has_include(<zp_platform/standin.h>)
#include <zp_platform/standin.h>
#define HOSTSIM_HAS_PLATFORM 1
#endif

#include <string>
#include <system_error>

namespace hostsim::detail {

#ifdef HOSTSIM_HAS_PLATFORM
namespace {

// The UTF-16 code units of a UTF-8 name; false when the bytes are not UTF-8
// or give more units than a leaf name holds.
bool leafNameOf(const std::string& name, HFSUniStr255& out) {
    std::size_t n = 0;
    std::size_t i = 0;
    auto put = [&](uint32_t unit) {
        if (n >= 255) return false;
        out.unicode[n++] = static_cast<UniChar>(unit);
        return true;
    };
    while (i < name.size()) {
        auto b0 = static_cast<unsigned char>(name[i]);
        std::size_t extra = b0 < 0x80 ? 0 : (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2
                          : (b0 & 0xF8) == 0xF0 ? 3 : 4;
        if (extra == 4 || name.size() - i - 1 < extra) return false;
        uint32_t cp = extra == 0 ? b0 : b0 & (0x7Fu >> (extra + 1));
        for (std::size_t k = 1; k <= extra; ++k) {
            auto b = static_cast<unsigned char>(name[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp < 0x10000) {
            if (!put(cp)) return false;
        } else {
            cp -= 0x10000;
            if (!put(0xD800 + (cp >> 10)) || !put(0xDC00 + (cp & 0x3FF))) return false;
        }
        i += extra + 1;
    }
    out.length = static_cast<uint16_t>(n);
    return true;
}

// A zero byte in a path: the platform's C text would end there and name
// another place. A folder item keeps its whole name, so such a path names
// no existing item.
bool holdsZeroByte(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

// The parent folder's reference and the item's name (which is handed on
// whole, a zero code unit included).
bool parentAndLeaf(const std::filesystem::path& itemPath, FSRef* ref, HFSUniStr255* leafName) {
    std::filesystem::path p = itemPath.lexically_normal();
    if (!p.has_filename()) p = p.parent_path();   // "/a/b/" is "/a/b"
    std::filesystem::path parent = p.parent_path();
    std::string name = p.filename().string();
    if (name.empty() || name == "." || name == ".." || parent == p) return false;   // "/" has no parent
    if (holdsZeroByte(parent)) return false;
    std::error_code ec;
    if (!std::filesystem::is_directory(parent, ec)) return false;
    HFSUniStr255 leaf;
    if (!leafNameOf(name, leaf)) return false;
    if (!ZPPlatformMakeFSRef(parent.c_str(), ref)) return false;
    *leafName = leaf;
    return true;
}

}  // namespace

bool folderItemRef(const std::filesystem::path& path, struct FSRef* ref, struct HFSUniStr255* leafName) {
    try {
        if (leafName == nullptr) return !holdsZeroByte(path) && ZPPlatformMakeFSRef(path.c_str(), ref);
        return parentAndLeaf(path, ref, leafName);
    } catch (...) {
        return false;
    }
}

bool folderItemSpec(const std::filesystem::path& path, struct FSSpec* fileSpec) {
    return !holdsZeroByte(path) && ZPPlatformMakeFSSpec(path.c_str(), fileSpec);
}

#else  // no platform stand-in in this build: no folder item has a reference

bool folderItemRef(const std::filesystem::path&, struct FSRef*, struct HFSUniStr255*) { return false; }

bool folderItemSpec(const std::filesystem::path&, struct FSSpec*) { return false; }

#endif

}  // namespace hostsim::detail

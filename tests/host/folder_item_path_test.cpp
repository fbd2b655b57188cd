// zp::FolderItemToPath called directly, against a scripted host: each case
// says what the host answers for the item's own reference, for its parent
// folder's reference with its name, and for the older legacy file record, and which
// platform operation fails. The host's calls are logged ("R" own
// reference, "L" with the leaf name, "S" legacy file record), so a case shows which
// routes were taken as well as the path that came out. After every case the
// platform holds no object and saw no fault.
#include "platform_fixture.h"

#include "host/entry_points.h"
#include "host/folder_item_path.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define ZP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZP_TEST_ASAN 1
#endif
#endif
#ifdef ZP_TEST_ASAN
// The sanitizer runtime's size of a live allocation, exactly as requested.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#else
#include <malloc.h>
#endif

namespace {

using zptest::Hex;

// What the scripted host answers. Paths are absolute; nullopt means false.
struct Script {
    std::optional<std::string> ownRef = std::nullopt;      // REALFSRefFromFolderItem(item, ref, null)
    std::optional<std::string> parentRef = std::nullopt;   // REALFSRefFromFolderItem(item, ref, leaf)
    std::u16string leaf = {};
    int leafCount = -1;                     // the count to report, when not leaf.size()
    std::optional<std::string> fileSpec = std::nullopt;        // REALFSSpecFromFolderItem
};

Script* gScript = nullptr;
std::string gLog;
// The one folder item the scripted host knows.
REALfolderItem const kItem = reinterpret_cast<REALfolderItem>(&gLog);

RBBoolean ScriptedFSRef(REALfolderItem item, FSRef* ref, HFSUniStr255* leaf) {
    EXPECT_EQ(item, kItem);
    gLog += leaf == nullptr ? "R" : "L";
    if (leaf == nullptr) return gScript->ownRef && ZPPlatformMakeFSRef(gScript->ownRef->c_str(), ref);
    if (!gScript->parentRef || !ZPPlatformMakeFSRef(gScript->parentRef->c_str(), ref)) return 0;
    std::memset(leaf->unicode, 0, sizeof leaf->unicode);
    std::memcpy(leaf->unicode, gScript->leaf.data(), std::min<size_t>(gScript->leaf.size(), 255) * 2);
    leaf->length = static_cast<uint16_t>(gScript->leafCount >= 0 ? gScript->leafCount : gScript->leaf.size());
    return 1;
}

RBBoolean ScriptedFSSpec(FSSpec* fileSpec, REALfolderItem item) {
    EXPECT_EQ(item, kItem);
    gLog += "S";
    return gScript->fileSpec && ZPPlatformMakeFSSpec(gScript->fileSpec->c_str(), fileSpec);
}

// The plugin keeps an entry point once it has found it, so the scripted host
// always offers both; a host without them is played by the host stand-in's
// tests, which load a fresh plugin each time.
REALproc Resolve(const char* name) {
    if (std::strcmp(name, RB_ENTRY_NAME(REALFSRefFromFolderItem)) == 0) return reinterpret_cast<REALproc>(&ScriptedFSRef);
    if (std::strcmp(name, RB_ENTRY_NAME(REALFSSpecFromFolderItem)) == 0) return reinterpret_cast<REALproc>(&ScriptedFSSpec);
    return nullptr;
}

struct Failure {
    const char* operation = nullptr;
    int skip = 0;
    int times = 1;
};

// The path for the script, as bytes, or nullopt for null.
std::optional<std::string> PathFor(Script& script, Failure failure = {}) {
    gScript = &script;
    gLog.clear();
    zp::SetResolver(&Resolve);
    ZPPlatformReset();
    if (failure.operation != nullptr) {
        EXPECT_TRUE(ZPPlatformFailOperation(failure.operation, failure.skip, failure.times))
            << failure.operation;
    }
    char* path = zp::FolderItemToPath(kItem);
    std::optional<std::string> result;
    if (path != nullptr) result = std::string(path);
    std::free(path);
    return result;
}

class FolderItemPath : public ::testing::Test {
protected:
    void SetUp() override {
        baseline = ZPPlatformLiveObjects();
        std::ofstream(dir.str() + "/a.gz") << "x";
        existing = dir.str() + "/a.gz";
        fresh = dir.str() + "/new.gz";
    }
    void TearDown() override { zptest::ExpectPlatformClean(baseline); }

    long baseline = 0;
    zptest::ScratchFolder dir;
    std::string existing;
    std::string fresh;
};

TEST_F(FolderItemPath, RoutesAndFallbacks) {
    const std::string d = dir.str();
    const std::optional<std::string> none;
    struct Case {
        const char* what;
        Script script;
        Failure failure;
        std::optional<std::string> path;
        const char* log;
    };
    // Script fields: own reference, parent reference, leaf, leaf count, fileSpec.
    const Case cases[] = {
        {"existing item: its own reference",
         {existing, d, u"a.gz", -1, existing}, {}, existing, "R"},
        {"no own reference: parent and name",
         {none, d, u"a.gz", -1, existing}, {}, existing, "RL"},
        {"own reference gives no URL: parent and name",
         {existing, d, u"a.gz", -1, existing}, {"CFURLCreateFromFSRef"}, existing, "RL"},
        {"item not created yet: folder, slash, name",
         {none, d, u"new.gz", -1, fresh}, {}, fresh, "RL"},
        {"parent gives no URL: legacy file record",
         {none, d, u"a.gz", -1, existing}, {"CFURLCreateFromFSRef"}, existing, "RLS"},
        {"empty name: legacy file record, not the parent folder",
         {none, d, u"a.gz", 0, existing}, {}, existing, "RLS"},
        {"name count past the record: legacy file record",
         {none, d, u"a.gz", 300, existing}, {}, existing, "RLS"},
        {"no name string: null, legacy file record not asked",
         {none, d, u"a.gz", -1, existing}, {"CFStringCreateWithCharacters"}, none, "RL"},
        {"append fails: null, legacy file record not asked",
         {none, d, u"a.gz", -1, existing}, {"CFURLCreateCopyAppendingPathComponent"}, none, "RL"},
        {"no reference from the host: legacy file record",
         {none, none, u"", -1, existing}, {}, existing, "RLS"},
        {"host gives nothing",
         {none, none, u"", -1, none}, {}, none, "RLS"},
        {"legacy file record of an item not created yet: null",
         {none, none, u"", -1, fresh}, {}, none, "RLS"},
        {"legacy file record not convertible: null",
         {none, none, u"", -1, existing}, {"FSpMakeFSRef"}, none, "RLS"},
        {"legacy file record reference gives no URL: null",
         {none, none, u"", -1, existing}, {"CFURLCreateFromFSRef"}, none, "RLS"},
        {"URL has no file-system path: null",
         {existing, d, u"a.gz", -1, existing}, {"CFURLCopyFileSystemPath"}, none, "R"},
        {"empty path string: null",
         {existing, d, u"a.gz", -1, existing}, {"CFStringGetLength"}, none, "R"},
        {"path not writable as UTF-8: null",
         {existing, d, u"a.gz", -1, existing}, {"CFStringGetCString"}, none, "R"},
        {"no mutable copy of the path: the path as given",
         {existing, d, u"a.gz", -1, existing}, {"CFStringCreateMutableCopy"}, existing, "R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script = c.script;
        EXPECT_EQ(PathFor(script, c.failure), c.path);
        EXPECT_EQ(gLog, c.log);
        zptest::ExpectPlatformClean(baseline);
    }
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "making the path created the file";
}

// A name holding U+0000 names no file. The platform stand-in refuses to
// append such a name; a platform that kept the unit would give a path whose
// C text ends at it and names the file called by the part before it (a.gz
// here). So the name is refused before any string or URL is made of it, and
// the legacy file record, which would name the same item, is not asked.
TEST_F(FolderItemPath, NameWithAZeroUnitNamesNoFile) {
    for (const std::u16string& leaf :
         {std::u16string(u"a.gz\0other", 10), std::u16string(u"a.gz\0", 5), std::u16string(u"\0", 1)}) {
        SCOPED_TRACE(leaf.size());
        Script script{std::nullopt, dir.str(), leaf, -1, existing};
        EXPECT_EQ(PathFor(script), std::nullopt);
        EXPECT_EQ(gLog, "RL");
        EXPECT_EQ(ZPPlatformCallCount("CFStringCreateWithCharacters"), 0);
        EXPECT_EQ(ZPPlatformCallCount("CFURLCreateCopyAppendingPathComponent"), 0);
        zptest::ExpectPlatformClean(baseline);
    }
}

TEST_F(FolderItemPath, NullItemCallsNothing) {
    Script script{existing, dir.str(), u"a.gz", -1, existing};
    gScript = &script;
    gLog.clear();
    zp::SetResolver(&Resolve);
    ZPPlatformReset();
    EXPECT_EQ(zp::FolderItemToPath(nullptr), nullptr);
    EXPECT_EQ(gLog, "");
    EXPECT_EQ(ZPPlatformTotalCalls(), 0);
}

// The name is decomposed when it is made into a URL and the whole path again
// afterwards; each step alone is enough, and with neither the host's form
// comes through. The folder and the name are given precomposed (C3 A9).
TEST_F(FolderItemPath, DecomposesNameAndFolder) {
    const std::string d = dir.str();
    const std::string nfcFolder = d + "/\xC3\xA9";
    std::filesystem::create_directory(nfcFolder);
    struct Case {
        const char* what;
        int skip, times;   // of CFStringCreateMutableCopy: name copy first, then path copy
        const char* tail;
    };
    const Case cases[] = {
        {"both copies", 0, 0, "/\x65\xCC\x81/\x65\xCC\x81.gz"},
        {"no copy of the name", 0, 1, "/\x65\xCC\x81/\x65\xCC\x81.gz"},
        {"no copy of the path", 1, 1, "/\xC3\xA9/\x65\xCC\x81.gz"},
        {"neither", 0, 2, "/\xC3\xA9/\xC3\xA9.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script{std::nullopt, nfcFolder, u"\u00E9.gz"};
        auto path = PathFor(script, {"CFStringCreateMutableCopy", c.skip, c.times});
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(Hex(*path), Hex(d + c.tail));
        zptest::ExpectPlatformClean(baseline);
    }

    // An existing file, precomposed, through its own reference.
    std::ofstream(d + "/caf\xC3\xA9.gz") << "x";
    Script own{d + "/caf\xC3\xA9.gz"};
    EXPECT_EQ(Hex(PathFor(own).value_or("<null>")), Hex(d + "/cafe\xCC\x81.gz"));
}

// The block is 6 bytes per UTF-16 code unit of the path, zero-filled: the
// path's UTF-8 bytes, then zeros to the end.
TEST_F(FolderItemPath, BlockOfSixBytesPerCodeUnit) {
    struct Case {
        std::u16string leaf;
        std::string bytes;   // the path below "/"
        size_t units;        // code units of the whole path
    };
    const Case cases[] = {
        {u"zp-not-created.gzip", "/zp-not-created.gzip", 20},
        {u"\u00E9\U0001F600", "/\x65\xCC\x81\xF0\x9F\x98\x80", 5},   // a pair counts 2, 4 bytes out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ASSERT_FALSE(std::filesystem::exists(c.bytes));
        Script script{std::nullopt, std::string("/"), c.leaf};
        gScript = &script;
        zp::SetResolver(&Resolve);
        char* block = zp::FolderItemToPath(kItem);
        ASSERT_NE(block, nullptr);
        const size_t size = 6 * c.units;
#ifdef ZP_TEST_ASAN
        EXPECT_EQ(__sanitizer_get_allocated_size(block), size);
#else
        EXPECT_GE(malloc_usable_size(block), size);
#endif
        std::string expected = c.bytes + std::string(size - c.bytes.size(), '\0');
        EXPECT_EQ(Hex(std::string_view(block, size)), Hex(expected));
        std::free(block);
        EXPECT_FALSE(std::filesystem::exists(c.bytes));
    }
}

}  // namespace

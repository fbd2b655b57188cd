// Loading the plugin: what it announces and registers, in which order, and
// how it reaches the host's entry points.
#include "plugin_fixture.h"

#include <zlib.h>

#include <string>
#include <vector>

namespace {

using hostsim::Registration;
using zptest::PluginTest;

TEST_F(PluginTest, AnnouncesVersion9ThenRegistersClassesBeforeGlobals) {
    EXPECT_EQ(host().registeredVersion(), 9);
    std::vector<std::string> order;
    for (const Registration& r : host().registrations()) {
        if (r.kind == Registration::Kind::Class) order.push_back("class " + r.name);
        if (r.kind == Registration::Kind::Method) order.push_back("global " + r.name);
    }
    const std::vector<std::string> expected = {
        "class ZLibCompressVXQ",   "class GZipFileVXQ",      "class ZLibDecompressVXQ",
        "global CompressZLibVXQ",  "global DecompressZLibVXQ", "global CRC32StringVXQ",
        "global Adler32StringVXQ", "global CRC32MemoryVXQ",  "global Adler32MemoryVXQ",
    };
    EXPECT_EQ(order, expected);
    ASSERT_FALSE(host().registrations().empty());
    EXPECT_EQ(host().registrations().front().kind, Registration::Kind::PluginVersion);
}

TEST_F(PluginTest, GlobalDeclarationsAreRegisteredExactly) {
    const std::vector<std::string> expected = {
        "CompressZLibVXQ(buf as string,level as integer) as string",
        "DecompressZLibVXQ(buf as string,size as integer) as string",
        "CRC32StringVXQ(crc as integer, buf as string) as integer",
        "Adler32StringVXQ(adler as integer, buf as string) as integer",
        "CRC32MemoryVXQ(crc as integer, buf as memoryblock, offset as integer, length as integer) as integer",
        "Adler32MemoryVXQ(adler as integer, buf as memoryblock, offset as integer, length as integer) as integer",
    };
    std::vector<std::string> texts;
    for (const auto& m : host().globals()) {
        texts.push_back(m.decl.text);
        EXPECT_EQ(m.flags, 4u) << m.decl.text;
    }
    EXPECT_EQ(texts, expected);
    for (const auto& c : host().classes()) {
        EXPECT_EQ(c.flags, 4u) << c.name;
        EXPECT_TRUE(c.superName.empty()) << c.name;
        for (const auto& m : c.methods) EXPECT_EQ(m.flags, 4u) << m.decl.text;
        for (const auto& p : c.properties) EXPECT_EQ(p.flags, 6u) << p.name;
    }
}

// On PowerPC the resolver handed to REALPluginMain yields only the real one:
// the plugin asks it for ResolverPPC once, before anything else, and every
// later name goes to the resolver it was given back. Elsewhere the handed
// resolver is the real one and ResolverPPC is never asked for.
TEST_F(PluginTest, LooksNamesUpThroughTheResolverForItsProcessor) {
    // A call, so that lookups made after loading are in the log too.
    EXPECT_FALSE(host().call("CompressZLibVXQ", {str("some bytes"), 6}).isNil());
    std::vector<hostsim::Lookup> log = host().lookupLog();
#if RB_HANDED_RESOLVER_PPC
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().name, RB_ENTRY_RESOLVER_PPC);
    EXPECT_TRUE(log.front().handed);
    log.erase(log.begin());
#endif
    EXPECT_EQ(host().lookupCount(RB_ENTRY_RESOLVER_PPC), RB_HANDED_RESOLVER_PPC);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().name, RB_ENTRY_NAME(RegisterPluginVersion));
    std::vector<std::string> handed;
    for (const hostsim::Lookup& l : log)
        if (l.handed || l.name == RB_ENTRY_RESOLVER_PPC) handed.push_back(l.name);
    EXPECT_EQ(handed, std::vector<std::string>{}) << "asked of the handed resolver, or ResolverPPC again";
}

TEST_F(PluginTest, EntryPointsAreLookedUpOnceAndThenKept) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(host().call("CompressZLibVXQ", {str("some bytes"), 6}).isNil());
    }
    EXPECT_EQ(host().lookupCount("REALBuildString"), 1);
    EXPECT_EQ(host().lookupCount("REALSetStringEncoding"), 1);
    EXPECT_EQ(host().callCount("REALBuildString"), 5);
}

TEST_F(PluginTest, ResultStringFailureGivesNilAndLeaksNothing) {
    host().failEntryPoint("REALBuildString");
    EXPECT_TRUE(host().call("CompressZLibVXQ", {str("abc"), 6}).isNil());
    EXPECT_FALSE(host().call("CompressZLibVXQ", {str("abc"), 6}).isNil());
}

TEST_F(PluginTest, OutOfMemoryReachesTheCallerWithItsMessage) {
    try {
        host().create("ZLibCompressVXQ", {-1});
        FAIL() << "no exception";
    } catch (const hostsim::RaisedException& e) {
        EXPECT_EQ(e.className, "OutOfMemoryException");
        EXPECT_EQ(e.message.bytes(), "Failed to create output buffer.");
        EXPECT_EQ(e.message.encoding(), 0x0600u);
    }
}

TEST_F(PluginTest, NoExceptionInstanceRaisesNothingAndReleasesTheMessage) {
    // The host cannot make the exception: nothing null reaches the host, the
    // message text that was built goes back (the fixture counts it), and the
    // object is left without a buffer.
    host().failEntryPoint("PluginNewInstance");
    const int built = host().callCount("REALBuildString");
    const hostsim::Object o = host().create("ZLibDecompressVXQ", {-1});
    EXPECT_EQ(host().callCount("REALBuildString"), built + 1);
    EXPECT_EQ(host().callCount("RuntimeRaiseException"), 0);
    EXPECT_TRUE(host().invoke(o, "GetOutput").isNil());
}

// A host that lacks entry points: the plugin still loads, skips what it
// cannot call, and asks again on every call.
class SparseHostTest : public PluginTest {
protected:
    void prepare(hostsim::Host& h) override {
        h.removeEntryPoint("RegisterPluginVersion");
        h.removeEntryPoint("REALBuildString");
    }
};

TEST_F(SparseHostTest, MissingVersionEntryStillRegistersEverything) {
    EXPECT_FALSE(host().registeredVersion().has_value());
    EXPECT_EQ(host().classes().size(), 3u);
    EXPECT_EQ(host().globals().size(), 6u);
}

TEST_F(SparseHostTest, MissingStringBuilderGivesNilAndIsAskedForEachTime) {
    const int before = host().lookupCount("REALBuildString");
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(host().call("CompressZLibVXQ", {str("abc"), 6}).isNil());
        EXPECT_EQ(host().call("CRC32StringVXQ", {0, str("123456789")}).asInteger(),
                  static_cast<int32_t>(0xCBF43926u));
    }
    EXPECT_EQ(host().lookupCount("REALBuildString"), before + 3);
}

// A host with only one half of the string reference pair: the plugin takes
// no reference that it could not give back, and gives back none that it
// never took. A stream cannot hold its input there (SetInput false, nothing
// changes); the exception's text, which the plugin would have to release,
// is not made (Message nil) where the host cannot take it back.
class HalfStringPairTest : public PluginTest, public ::testing::WithParamInterface<const char*> {
protected:
    void prepare(hostsim::Host& h) override { h.removeEntryPoint(GetParam()); }
};

TEST_P(HalfStringPairTest, StreamsTakeNoInputTheyCannotHold) {
    const hostsim::String input = str("input that zlib would read after the call");
    const struct {
        const char* cls;
        std::vector<hostsim::Value> init;
    } classes[] = {{"ZLibCompressVXQ", {6}}, {"ZLibDecompressVXQ", {}}};
    for (const auto& [cls, init] : classes) {
        hostsim::Object o = host().create(cls);
        host().invoke(o, "InitZip", init);
        EXPECT_FALSE(host().invoke(o, "SetInput", {input}).asBoolean()) << cls;
        EXPECT_EQ(host().invoke(o, "InputAvail").asInteger(), 0) << cls;
        EXPECT_EQ(input.referenceCount(), 1) << cls;
        host().invoke(o, "ProcessZip");
        host().invoke(o, "Close");
        o = hostsim::Object();
        EXPECT_EQ(input.referenceCount(), 1) << cls;
    }
}

TEST_P(HalfStringPairTest, OutOfMemoryTextOnlyWhereItCanGoBack) {
    const bool canRelease = std::string(GetParam()) != RB_ENTRY_NAME(REALUnlockString);
    try {
        host().create("ZLibCompressVXQ", {-1});
        FAIL() << "no exception";
    } catch (const hostsim::RaisedException& e) {
        EXPECT_EQ(e.className, "OutOfMemoryException");
        EXPECT_EQ(e.message.str(), canRelease ? "Failed to create output buffer." : "");
        EXPECT_EQ(e.message.isNil(), !canRelease);
    }
}

INSTANTIATE_TEST_SUITE_P(WithoutOneHalf, HalfStringPairTest,
                         ::testing::Values(RB_ENTRY_NAME(REALLockString), RB_ENTRY_NAME(REALUnlockString)));

}  // namespace

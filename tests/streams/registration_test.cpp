// What the two stream classes register, as the host read it: member order,
// declarations, property kinds and offsets, constants, record size.
#include "stream_fixture.h"

#include <zlib.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using hostsim::ClassInfo;
using hostsim::PropertyInfo;
using zptest::kCompress;
using zptest::kDecompress;
using zptest::StreamTest;

using RegistrationTest = StreamTest;

// Compared as a whole vector, so order, spacing and values must all match. Equal values under
// different names, such as kNO_FLUSH and kOK, are separate entries.
const std::vector<std::string> kConstantTexts = {
    "kNO_FLUSH = 0",       "kPARTIAL_FLUSH = 1",        "kSYNC_FLUSH = 2",    "kFULL_FLUSH = 3",
    "kFINISH = 4",         "kBLOCK = 5",                "kOK = 0",            "kSTREAM_END = 1",
    "kNEED_DICT = 2",      "kERRNO = -1",               "kSTREAM_ERROR = -2", "kDATA_ERROR = -3",
    "kMEM_ERROR = -4",     "kBUF_ERROR = -5",           "kVERSION_ERROR = -6", "kNO_COMPRESSION = 0",
    "kBEST_SPEED = 1",     "kBEST_COMPRESSION = 9",     "kDEFAULT_COMPRESSION = -1",
    "kFILTERED = 1",       "kHUFFMAN_ONLY = 2",         "kRLE = 3",           "kFIXED = 4",
    "kDEFAULT_STRATEGY = 0", "kBINARY = 0",             "kTEXT = 1",          "kASCII = 1",
    "kUNKNOWN = 2",        "kDEFLATED = 8",             "kNULL = 0",
};

// Keeps the order of registration, so that a moved method fails the comparison just as a changed
// declaration does.
std::vector<std::string> MethodTexts(const ClassInfo& c) {
    std::vector<std::string> out;
    for (const auto& m : c.methods) out.push_back(m.decl.text);
    return out;
}

// name, type, and how the host reaches the value: "std@offset", "std@offset
// rw", or "handler" / "handler rw".
std::vector<std::string> PropertyShapes(const ClassInfo& c) {
    // Getter and setter are classified separately. "rw-handler" and "rw-std" mark a pair of mixed
    // kinds; no expected shape contains them, so such a pair fails with a readable text.
    std::vector<std::string> out;
    for (const PropertyInfo& p : c.properties) {
        std::string shape = p.name + " " + p.type.name + " ";
        if (p.standardGetter()) {
            // For a standard getter, param is the value's byte offset in the record.
            shape += "std@" + std::to_string(p.param);
            if (!p.readOnly()) shape += p.standardSetter() ? " rw" : " rw-handler";
        } else {
            shape += "handler";
            if (!p.readOnly()) shape += p.standardSetter() ? " rw-std" : " rw";
        }
        out.push_back(shape);
    }
    return out;
}

// Where zlib's counters sit in the stream record: after two Integers, in the
// z_stream, with the alignment the platform gives a z_stream.
constexpr size_t StreamOffset() {
    // Rounds the 8 bytes of the two Integers up to the alignment: with 8, 15 / 8 * 8 gives 8; with
    // 16, 23 / 16 * 16 gives 16.
    return (8 + alignof(z_stream) - 1) / alignof(z_stream) * alignof(z_stream);
}
// uLong has 4 bytes on 32-bit platforms and on 64-bit Windows, but 8 on 64-bit Linux and macOS. An
// Integer property can map straight onto the field only when it has 4.
constexpr bool kCountersAre32Bits = sizeof(uLong) == 4;

std::vector<std::string> ExpectedProperties(bool compressor) {
    std::string counterIn, counterOut;
    if (kCountersAre32Bits) {
        // With 4-byte pointers total_in lies 8 bytes into the z_stream and total_out 20, which
        // gives std@16 and std@28.
        counterIn = "std@" + std::to_string(StreamOffset() + offsetof(z_stream, total_in)) + " rw";
        counterOut = "std@" + std::to_string(StreamOffset() + offsetof(z_stream, total_out)) + " rw";
    } else {
        // A wider counter has to be narrowed to an Integer on reading and widened on writing, so
        // both directions go through handlers.
        counterIn = counterOut = "handler rw";
    }
    // The two Integers at the start of the record are the buffer size at 0, which scripts may only
    // read, and the error code at 4, which they may also write.
    std::vector<std::string> props = {
        "OutputBufferSize Integer std@0",
        "TotalInput Integer " + counterIn,
        "TotalOutput Integer " + counterOut,
        "Error Integer std@4 rw",
    };
    // Besides the extra CRC, the compressor registers Version and ErrorMessage in the opposite
    // order from the decompressor.
    if (compressor) {
        props.push_back("Version String handler");
        props.push_back("ErrorMessage String handler");
        props.push_back("CRC Integer handler");
    } else {
        props.push_back("ErrorMessage String handler");
        props.push_back("Version String handler");
    }
    return props;
}

std::vector<std::string> ExpectedMethods(bool compressor) {
    // The classes differ only in InitZip, where the compressor takes a level; it stands at the
    // same place in both lists.
    return {
        "Constructor(BufferSize as integer=20000)",
        "Close",
        "ProcessZip(Flush as boolean=false)",
        "EndZip",
        compressor ? "InitZip(level as integer)" : "InitZip",
        "SetInput(data as string) as boolean",
        "GetOutput as string",
        "InputAvail as integer",
        "OutputSize as integer",
        "Adler32(start as integer, data as string) as integer",
        "CRC32(start as integer, data as string) as integer",
    };
}

TEST_F(RegistrationTest, BothClassesRegisterTheirMembersInOrder) {
    for (const char* name : {kCompress, kDecompress}) {
        SCOPED_TRACE(name);
        // The std::string makes this a comparison of text; two plain char pointers would be
        // compared by address.
        const bool compressor = std::string(name) == kCompress;
        const ClassInfo* c = host().findClass(name);
        // Stops here on a missing class, because every check below reads through the pointer.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->name, name);
        EXPECT_EQ(MethodTexts(*c), ExpectedMethods(compressor));
        EXPECT_EQ(PropertyShapes(*c), ExpectedProperties(compressor));

        std::vector<std::string> constants;
        for (const auto& k : c->constants) constants.push_back(k.text);
        EXPECT_EQ(constants, kConstantTexts);
        // The texts above show only what was declared; these two ask the host for the values it
        // makes of them, both negative.
        EXPECT_EQ(host().constant(name, "kDEFAULT_COMPRESSION").asInteger(), -1);
        EXPECT_EQ(host().constant(name, "kVERSION_ERROR").asInteger(), Z_VERSION_ERROR);

        // No class constructor: the Constructor method takes its place; the
        // destructor is the Close handler.
        EXPECT_EQ(c->constructor, nullptr);
        ASSERT_NE(c->findMethod("Close"), nullptr);
        // Destruction therefore runs the same code as a script's Close, so that code must tolerate
        // an object that has already been closed.
        EXPECT_EQ(c->destructor, c->findMethod("Close")->handler);
        EXPECT_EQ(c->flags, 4u);
    }
}

TEST_F(RegistrationTest, RecordSizeIsTheRegisteredLayout) {
    // Two Integers, the z_stream, the input string and the buffer pointer.
    const size_t expected = StreamOffset() + sizeof(z_stream) + 2 * sizeof(void*);
#if UINTPTR_MAX == 0xFFFFFFFFu
    // Checked at compile time and only on 32-bit builds, where the layout is a fixed number;
    // elsewhere the size follows the platform's z_stream.
    static_assert(StreamOffset() + sizeof(z_stream) + 2 * sizeof(void*) == 72,
                  "the 32-bit layout that hosts register");
#endif
    EXPECT_EQ(host().findClass(kCompress)->dataSize, expected);
    EXPECT_EQ(host().findClass(kDecompress)->dataSize, expected);
}

TEST_F(RegistrationTest, SharedMembersUseOneHandlerAndOwnMembersTheirOwn) {
    const ClassInfo* comp = host().findClass(kCompress);
    const ClassInfo* decomp = host().findClass(kDecompress);
    ASSERT_NE(comp, nullptr);
    ASSERT_NE(decomp, nullptr);
    // The checksums work from their arguments alone and Version is the same for both classes, so
    // none of the three needs to know whose instance it was called on.
    EXPECT_EQ(comp->findMethod("Adler32")->handler, decomp->findMethod("Adler32")->handler);
    EXPECT_EQ(comp->findMethod("CRC32")->handler, decomp->findMethod("CRC32")->handler);
    EXPECT_EQ(comp->findProperty("Version")->getter, decomp->findProperty("Version")->getter);
    // Members that behave alike but read the instance: one handler per class,
    // each finding the record through its own class's offset.
    for (const char* m : {"Constructor", "Close", "SetInput", "GetOutput", "InputAvail",
                          "OutputSize", "ProcessZip", "EndZip", "InitZip"}) {
        // A handler shared by mistake would look for one class's record at the other class's
        // offset. The method name is printed because the loop has no trace of its own.
        EXPECT_NE(comp->findMethod(m)->handler, decomp->findMethod(m)->handler) << m;
    }
    // The message is read from the instance's own stream, so this getter is held to the same rule
    // as the methods above, unlike Version's.
    EXPECT_NE(comp->findProperty("ErrorMessage")->getter,
              decomp->findProperty("ErrorMessage")->getter);
}

}  // namespace

// The members that both stream classes have in common, run on each class:
// construction, the states New, Started, Ended and Closed, input held by
// reference, the output buffer, the counters and the status properties.
#include "stream_fixture.h"

#include <zlib.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using hostsim::Object;
using hostsim::RaisedException;
using zptest::kAbcStream;
using zptest::kBUF_ERROR;
using zptest::kCompress;
using zptest::kDecompress;
using zptest::kOK;
using zptest::kSTREAM_END;
using zptest::kSTREAM_ERROR;

class SharedMembersTest : public zptest::StreamTest,
                          public ::testing::WithParamInterface<const char*> {
protected:
    bool compressor() const { return std::string(GetParam()) == kCompress; }
    Object make(std::optional<int32_t> size = std::nullopt) { return StreamTest::make(GetParam(), size); }
    int32_t start(const Object& o) {
        return compressor() ? initCompress(o, Z_DEFAULT_COMPRESSION) : initDecompress(o);
    }
    // Input that the class consumes whole in one ProcessZip, and what that
    // ProcessZip reports.
    std::string input() const { return compressor() ? std::string("0123456789") : kAbcStream; }
    int32_t resultOfWholeInput() const { return compressor() ? kOK : kSTREAM_END; }
};

INSTANTIATE_TEST_SUITE_P(BothClasses, SharedMembersTest, ::testing::Values(kCompress, kDecompress),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

TEST_P(SharedMembersTest, NewObjectReportsItsDefaultsAndAFullNeverArmedBuffer) {
    Object o = make();
    EXPECT_EQ(integer(o, "OutputBufferSize"), 20000);
    EXPECT_EQ(error(o), 0);
    EXPECT_EQ(integer(o, "TotalInput"), 0);
    EXPECT_EQ(integer(o, "TotalOutput"), 0);
    EXPECT_EQ(inputAvail(o), 0);
    EXPECT_EQ(errorMessage(o), std::nullopt);
    // A buffer that was never armed counts as full.
    EXPECT_EQ(outputSize(o), 20000);
    const Value first = call(o, "GetOutput");
    ASSERT_FALSE(first.isNil());
    EXPECT_EQ(first.asString().bytes(), std::string(20000, '\0'));
    EXPECT_EQ(first.asString().encoding(), 0xFFFFu);
    EXPECT_EQ(outputSize(o), 0);
    EXPECT_TRUE(getOutputIsNil(o));

    Object sized = make(100);
    EXPECT_EQ(integer(sized, "OutputBufferSize"), 100);
    EXPECT_EQ(outputSize(sized), 100);
}

TEST_P(SharedMembersTest, StateTableNewStartedEndedClosed) {
    {
        SCOPED_TRACE("New");
        Object o = make(64);
        EXPECT_EQ(processZip(o), kSTREAM_ERROR);
        EXPECT_EQ(endZip(o), kSTREAM_ERROR);
        EXPECT_EQ(getOutput(o), std::string(64, '\0'));
    }
    {
        SCOPED_TRACE("Started, then Ended");
        Object o = make(64);
        EXPECT_EQ(start(o), kOK);
        EXPECT_EQ(outputSize(o), 0);  // InitZip armed the buffer
        ASSERT_TRUE(setInput(o, input()));
        EXPECT_EQ(processZip(o), resultOfWholeInput());
        const int32_t waiting = outputSize(o);
        EXPECT_GT(waiting, 0);
        EXPECT_EQ(endZip(o), kOK);
        // EndZip leaves the decompressor's buffer alone; what is waiting
        // (for the compressor, now including the stream's end) is still there.
        if (!compressor()) {
            EXPECT_EQ(outputSize(o), waiting);
        }
        EXPECT_FALSE(getOutput(o).empty());
        EXPECT_EQ(processZip(o), kSTREAM_ERROR);
        EXPECT_EQ(endZip(o), kSTREAM_ERROR);
        EXPECT_TRUE(getOutputIsNil(o));
    }
    {
        SCOPED_TRACE("Closed while started");
        Object o = make(64);
        ASSERT_EQ(start(o), kOK);
        hostsim::String in = str(input());
        ASSERT_TRUE(setInput(o, in));
        EXPECT_EQ(processZip(o), resultOfWholeInput());
        const int32_t totalIn = integer(o, "TotalInput");
        const int32_t totalOut = integer(o, "TotalOutput");
        // New input, not yet consumed, so that a step after Close would
        // have something to read from the released string.
        hostsim::String more = str(input());
        ASSERT_TRUE(setInput(o, more));
        EXPECT_EQ(more.referenceCount(), 2);
        call(o, "Close");
        EXPECT_EQ(more.referenceCount(), 1);
        // Close changes nothing a script reads but the buffer and the input.
        EXPECT_EQ(error(o), resultOfWholeInput());
        EXPECT_EQ(integer(o, "TotalInput"), totalIn);
        EXPECT_EQ(integer(o, "TotalOutput"), totalOut);
        EXPECT_EQ(integer(o, "OutputBufferSize"), 64);
        EXPECT_TRUE(getOutputIsNil(o));
        // No step may touch the freed buffer or the released input.
        EXPECT_EQ(processZip(o), kSTREAM_ERROR);
        EXPECT_EQ(endZip(o), kSTREAM_ERROR);
        EXPECT_EQ(integer(o, "TotalInput"), totalIn);
        EXPECT_TRUE(getOutputIsNil(o));
        // Input can still be lent, and is given back at destruction.
        ASSERT_TRUE(setInput(o, more));
        EXPECT_EQ(more.referenceCount(), 2);
        EXPECT_EQ(processZip(o), kSTREAM_ERROR);
    }
    {
        SCOPED_TRACE("InitZip after Close");
        Object o = make(64);
        if (!compressor()) {
            // A text of zlib's from the stream before.
            ASSERT_EQ(start(o), kOK);
            ASSERT_TRUE(setInput(o, "no zlib stream"));
            EXPECT_EQ(processZip(o), Z_DATA_ERROR);
            EXPECT_EQ(errorMessage(o), "incorrect header check");
        }
        call(o, "Close");
        EXPECT_EQ(start(o), kOK);  // zlib starts a stream, with nowhere to write
        ASSERT_TRUE(setInput(o, input()));
        EXPECT_EQ(processZip(o), kSTREAM_ERROR);
        // The new stream has no text (zlib's init cleared it), and the step
        // that had nowhere to write reached no zlib call that could set one.
        EXPECT_EQ(errorMessage(o), std::nullopt);
        EXPECT_EQ(endZip(o), kSTREAM_ERROR);
        EXPECT_TRUE(getOutputIsNil(o));
        // Destruction ends the started stream; the leak checker sees to it.
    }
}

TEST_P(SharedMembersTest, NegativeBufferSizeRaisesOutOfMemory) {
    for (int32_t size : {-1, -20000, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(size);
        try {
            make(size);
            ADD_FAILURE() << "no exception";
        } catch (const RaisedException& e) {
            EXPECT_EQ(e.className, "OutOfMemoryException");
            EXPECT_EQ(e.message.str(), "Failed to create output buffer.");
        }
    }
}

// Constructor is a method a script can call again on a live object, to
// change the buffer's size. The old buffer must neither leak (the leak
// checker watches) nor be written after it is freed (AddressSanitizer
// watches); bytes waiting in it move to the new one, and a size that cannot
// hold them, like one that cannot be allocated, raises and changes nothing.
TEST_P(SharedMembersTest, ConstructorAgainKeepsTheStreamWhole) {
    const std::string data = zptest::RandomBytes(3000, 7);
    const std::string in = compressor() ? data : zptest::ZCompress(data);
    // One step that fills whatever room there is: the compressor finishes
    // through its EndZip loop, the decompressor inflates.
    const auto step = [&](const Object& o) { return compressor() ? endZip(o) : processZip(o); };
    const auto raises = [&](const Object& o, int32_t size) {
        try {
            call(o, "Constructor", {size});
        } catch (const RaisedException& e) {
            return e.className == "OutOfMemoryException" &&
                   e.message.str() == "Failed to create output buffer.";
        }
        return false;
    };
    Object o = make(64);
    ASSERT_EQ(start(o), kOK);
    ASSERT_TRUE(setInput(o, in));
    step(o);
    ASSERT_EQ(outputSize(o), 64);
    for (int32_t size : {-1, 63, 0}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(raises(o, size));
        EXPECT_EQ(integer(o, "OutputBufferSize"), 64);
        EXPECT_EQ(outputSize(o), 64);
    }
    // Larger: the waiting bytes move over, and zlib goes on after them.
    call(o, "Constructor", {128});
    EXPECT_EQ(integer(o, "OutputBufferSize"), 128);
    EXPECT_EQ(outputSize(o), 64);
    step(o);
    EXPECT_EQ(outputSize(o), 128);
    std::string collected = getOutput(o);
    EXPECT_EQ(collected.size(), 128u);
    // Collected first: nothing is waiting, and nothing that zlib did not
    // write is ever handed out.
    call(o, "Constructor", {16});
    EXPECT_EQ(integer(o, "OutputBufferSize"), 16);
    EXPECT_EQ(outputSize(o), 0);
    int32_t r;
    int steps = 0;
    do {
        r = step(o);
        collected += getOutput(o);
    } while ((r == kOK || r == kBUF_ERROR) && !(compressor() && r == kOK) && ++steps < 10000);
    EXPECT_EQ(r, compressor() ? kOK : kSTREAM_END);
    const std::string expected = compressor() ? zptest::ZCompress(data) : data;
    EXPECT_TRUE(collected == expected) << collected.size() << " bytes of " << expected.size();

    // On a new object the buffer has never been armed, and the new one
    // counts as full just as the first did.
    Object fresh = make(64);
    call(fresh, "Constructor", {32});
    EXPECT_EQ(outputSize(fresh), 32);
    EXPECT_EQ(getOutput(fresh), std::string(32, '\0'));
    EXPECT_TRUE(getOutputIsNil(fresh));

    // A 0-byte buffer that GetOutput armed (it had nothing to give) is an
    // armed buffer all the same: the larger one that replaces it holds
    // nothing either, where a never-armed one would count as full.
    Object empty = make(0);
    EXPECT_TRUE(getOutputIsNil(empty));
    call(empty, "Constructor", {32});
    EXPECT_EQ(integer(empty, "OutputBufferSize"), 32);
    EXPECT_EQ(outputSize(empty), 0);
    EXPECT_TRUE(getOutputIsNil(empty));
}

TEST_P(SharedMembersTest, EmptyBufferNeverHoldsOutput) {
    Object o = make(0);
    EXPECT_EQ(integer(o, "OutputBufferSize"), 0);
    EXPECT_EQ(outputSize(o), 0);
    EXPECT_TRUE(getOutputIsNil(o));
    ASSERT_EQ(start(o), kOK);
    ASSERT_TRUE(setInput(o, input()));
    for (int i = 0; i < 3; ++i) processZip(o);
    EXPECT_EQ(error(o), kBUF_ERROR);
    EXPECT_EQ(integer(o, "TotalOutput"), 0);
    EXPECT_EQ(outputSize(o), 0);
    EXPECT_TRUE(getOutputIsNil(o));
}

TEST_P(SharedMembersTest, SetInputHoldsExactlyOneReferenceToTheLatestString) {
    Object o = make();
    hostsim::String three = str("abc");
    hostsim::String two = str("de");
    EXPECT_FALSE(setInput(o, hostsim::String()));
    EXPECT_FALSE(setInput(o, str("")));
    EXPECT_EQ(inputAvail(o), 0);

    EXPECT_TRUE(setInput(o, three));
    EXPECT_EQ(inputAvail(o), 3);
    EXPECT_EQ(three.referenceCount(), 2);
    EXPECT_TRUE(setInput(o, two));
    EXPECT_EQ(inputAvail(o), 2);
    EXPECT_EQ(three.referenceCount(), 1);
    EXPECT_EQ(two.referenceCount(), 2);
    // The string already held, lent again.
    EXPECT_TRUE(setInput(o, two));
    EXPECT_EQ(two.referenceCount(), 2);
    // A refused string changes nothing.
    EXPECT_FALSE(setInput(o, hostsim::String()));
    EXPECT_FALSE(setInput(o, str("")));
    EXPECT_EQ(inputAvail(o), 2);
    EXPECT_EQ(two.referenceCount(), 2);

    call(o, "Close");
    EXPECT_EQ(two.referenceCount(), 1);
    call(o, "Close");
    EXPECT_EQ(two.referenceCount(), 1);
    // The string lent by the last call is the one only the object holds.
    EXPECT_TRUE(setInput(o, str("only held by the object")));
    EXPECT_EQ(host().liveStrings(), 3u);  // three, two and the held one
}

TEST_P(SharedMembersTest, ObjectsDestroyedInEveryStateGiveEverythingBack) {
    // The fixture checks the strings; the leak checker checks the buffers
    // and zlib's state.
    Object started = make();
    start(started);
    setInput(started, input());
    Object processed = make(8);
    start(processed);
    setInput(processed, input());
    processZip(processed);
    Object restarted = make();
    start(restarted);
    start(restarted);
    start(restarted);
    Object closedTwice = make();
    start(closedTwice);
    setInput(closedTwice, input());
    call(closedTwice, "Close");
    call(closedTwice, "Close");
    EXPECT_GT(host().liveStrings(), 0u);
}

TEST_P(SharedMembersTest, CountersTakeWrittenValuesAsUnsigned32BitCounts) {
    for (const int32_t written : {1000, -1, std::numeric_limits<int32_t>::max(), 0}) {
        SCOPED_TRACE(written);
        Object o = make();
        ASSERT_EQ(start(o), kOK);
        host().set(o, "TotalInput", written);
        host().set(o, "TotalOutput", written);
        EXPECT_EQ(integer(o, "TotalInput"), written);
        EXPECT_EQ(integer(o, "TotalOutput"), written);
        const std::string in = input();
        ASSERT_TRUE(setInput(o, in));
        processZip(o);
        ASSERT_EQ(inputAvail(o), 0);
        // zlib adds to the written count, and a script sees its low 32 bits.
        const auto low32 = [](int64_t v) {
            return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
        };
        const int64_t base = static_cast<uint32_t>(written);
        EXPECT_EQ(integer(o, "TotalInput"), low32(base + static_cast<int64_t>(in.size())));
        EXPECT_EQ(integer(o, "TotalOutput"), low32(base + outputSize(o)));
    }
    // The written value stays across Close.
    Object o = make();
    host().set(o, "TotalInput", 1000);
    call(o, "Close");
    EXPECT_EQ(integer(o, "TotalInput"), 1000);
}

TEST_P(SharedMembersTest, ErrorIsWritableUntilTheNextStep) {
    Object o = make();
    host().set(o, "Error", 7);
    EXPECT_EQ(error(o), 7);
    setInput(o, input());
    getOutput(o);
    EXPECT_EQ(error(o), 7);
    EXPECT_EQ(start(o), kOK);
    setInput(o, input());
    host().set(o, "Error", 7);
    EXPECT_EQ(processZip(o), resultOfWholeInput());
    host().set(o, "Error", -100);
    EXPECT_EQ(endZip(o), kOK);
}

TEST_P(SharedMembersTest, InitZipAgainStartsAFreshStreamAndDropsWaitingOutput) {
    Object o = make();
    ASSERT_EQ(start(o), kOK);
    ASSERT_TRUE(setInput(o, input()));
    processZip(o);
    ASSERT_GT(outputSize(o), 0);
    // Over a started stream, and again after EndZip.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(start(o), kOK);
        EXPECT_EQ(outputSize(o), 0);
        EXPECT_EQ(inputAvail(o), 0);
        EXPECT_EQ(integer(o, "TotalInput"), 0);
        EXPECT_EQ(integer(o, "TotalOutput"), 0);
        // The new stream works from its beginning.
        ASSERT_TRUE(setInput(o, input()));
        EXPECT_EQ(processZip(o), resultOfWholeInput());
        EXPECT_EQ(endZip(o), kOK);
        const std::string out = getOutput(o);
        if (compressor()) {
            EXPECT_EQ(zptest::ZUncompress(out), input());
        } else {
            EXPECT_EQ(out, "abc");
        }
    }
}

TEST_P(SharedMembersTest, GetOutputThatTheHostCannotBuildStaysWaiting) {
    // Output far larger than the 64-byte buffer, collected the way a
    // script's loop does; the host cannot build the string for the second
    // piece, twice in a row.
    const std::string data = zptest::RandomBytes(40000, 5);
    const std::string in = compressor() ? data : zptest::ZCompress(data);
    Object o = make(64);
    ASSERT_EQ(start(o), kOK);
    ASSERT_TRUE(setInput(o, in));
    std::string collected;
    int pieces = 0;
    const auto collect = [&] {
        const int32_t waiting = outputSize(o);
        if (++pieces == 2) {
            EXPECT_GT(waiting, 0);
            for (int failed = 0; failed < 2; ++failed) {
                host().failEntryPoint("REALBuildString");
                EXPECT_TRUE(getOutputIsNil(o));
                // Nothing was re-armed: the bytes still count.
                EXPECT_EQ(outputSize(o), waiting);
            }
        }
        const std::string out = getOutput(o);
        EXPECT_EQ(out.size(), static_cast<std::size_t>(waiting));
        collected += out;
        return waiting == 64;
    };
    int32_t r;
    bool full;
    do {
        r = processZip(o);
        full = collect();
    } while (r == kOK && (inputAvail(o) > 0 || full));
    if (compressor()) {
        do {
            r = endZip(o);
            collect();
        } while (r == kBUF_ERROR);
        EXPECT_EQ(r, kOK);
        EXPECT_TRUE(collected == zptest::ZCompress(data)) << collected.size() << " bytes";
    } else {
        EXPECT_EQ(r, kSTREAM_END);
        EXPECT_TRUE(collected == data) << collected.size() << " bytes";
    }
    EXPECT_GT(pieces, 2);
}

TEST_P(SharedMembersTest, ChecksumMethodsAndVersionWorkInEveryState) {
    // Published check values over "123456789".
    const auto check = [&](const Object& o) {
        hostsim::String digits = str("123456789");
        EXPECT_EQ(call(o, "CRC32", {0, digits}).asInteger(), static_cast<int32_t>(0xCBF43926u));
        EXPECT_EQ(call(o, "Adler32", {1, digits}).asInteger(), 0x091E01DE);
        EXPECT_EQ(text(host().get(o, "Version")), std::string(zlibVersion()));
    };
    Object o = make();
    check(o);
    start(o);
    setInput(o, input());
    processZip(o);
    check(o);
    call(o, "Close");
    check(o);
}

}  // namespace

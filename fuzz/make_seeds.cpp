// Writes the small seed corpus of every fuzz target, in the input layout that
// each target reads (see the comment at the top of each target):
//
//   make_seeds OUTDIR      makes OUTDIR/<target>/seed-NN
//
// The seeds are valid and nearly valid inputs (zlib and gzip streams of text
// and of random bytes, at several levels, cut short, with a wrong check
// value, with a preset dictionary, with bytes after the end), so that the
// fuzzer starts from inputs that reach deep into the code.
#include "ops.h"

#include <zlib.h>
#include <zlib_ref.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zptest::RandomBytes;
using zptest::TextBytes;
using zptest::ZDeflate;
using zpfuzz::DecompressOp;
using zpfuzz::GzOp;
using zpfuzz::HarmlessCall;
using zpfuzz::StreamOp;

struct Bytes {
    std::string s;
    Bytes& u8(unsigned v) {
        s += static_cast<char>(v & 0xFF);
        return *this;
    }
    Bytes& u16(unsigned v) { return u8(v).u8(v >> 8); }
    Bytes& i32(int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        return u16(u & 0xFFFF).u16(u >> 16);
    }
    Bytes& raw(const std::string& b) {
        s += b;
        return *this;
    }
    Bytes& blob(const std::string& b) { return u16(static_cast<unsigned>(b.size())).raw(b); }
    // A name of pieces as gzip_file's PieceName reads it: u8 count less one,
    // the pieces' indexes, u8 repeat (below 200: once).
    Bytes& name(std::initializer_list<unsigned> pieces, unsigned repeat = 0) {
        u8(static_cast<unsigned>(pieces.size()) - 1);
        for (unsigned p : pieces) u8(p);
        return u8(repeat);
    }
    // An operation code of a target's family (ops.h).
    template <typename Op>
    Bytes& op(Op code) {
        return u8(static_cast<unsigned>(code));
    }
};

void Write(const fs::path& dir, std::vector<std::string> seeds) {
    fs::create_directories(dir);
    int i = 0;
    for (const auto& s : seeds) {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%02d", i++);
        std::ofstream(dir / name, std::ios::binary) << s;
    }
}

// zlib streams and their relatives, each with the length of what it holds.
struct Sample {
    std::string stream;
    int32_t length;
};

std::vector<Sample> Streams() {
    const std::string text = TextBytes(3000, 7), random = RandomBytes(1500, 99), abc = "abc";
    std::string badCheck = ZDeflate(text, 6);
    badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
    const std::string whole = ZDeflate(text, 6);
    return {
        {ZDeflate(abc, 6), 3},
        {ZDeflate(text, 0), 3000},
        {ZDeflate(text, 1), 3000},
        {ZDeflate(text, 6), 3000},
        {ZDeflate(text, 9), 3000},
        {ZDeflate(random, 6), 1500},
        {ZDeflate("", 6), 0},
        {ZDeflate(text, 6, 15, "window stream"), 3000},
        {ZDeflate(text, 6, 31), 3000},
        {ZDeflate(text, 6, -15), 3000},
        {whole.substr(0, whole.size() / 2), 3000},
        {badCheck, 3000},
        {whole + "tail", 3000},
    };
}

// decompress_oneshot: u8 size kind, i32 size, the stream.
std::vector<std::string> DecompressOneshot(const std::vector<Sample>& streams) {
    std::vector<std::string> seeds;
    unsigned kind = 0;
    for (const auto& s : streams) seeds.push_back(Bytes().u8(kind++ % 4).i32(s.length).raw(s.stream).s);
    seeds.push_back(Bytes().u8(0x80).i32(100).s);  // nil
    return seeds;
}

// A calling-cycle step's choice byte: bit 0 the sync flush, then the call.
unsigned Choice(bool flush, HarmlessCall call) { return (flush ? 1u : 0u) | static_cast<unsigned>(call) << 1; }

// decompress_stream: u8 flags (bit 0: free mode), u8 buffer kind, i32 size,
// the stream, then the steps.
std::vector<std::string> DecompressStream(const std::vector<Sample>& streams) {
    std::vector<std::string> seeds;
    unsigned kind = 0;
    for (const auto& s : streams) {
        // The cycle in pieces of 5 and 64 bytes and the rest, through small
        // and large buffers, with a sync flush and calls that leave the data
        // alone in between.
        Bytes b;
        b.u8(0).u8(kind++ % 4).i32(37).blob(s.stream);
        b.u16(5).u8(Choice(true, HarmlessCall::InputAvail));
        b.u16(64).u8(Choice(false, HarmlessCall::SetTotalOutput));
        b.u16(60000).u8(Choice(false, HarmlessCall::None));
        seeds.push_back(b.s);
    }
    {
        // Free mode through a buffer of 300: InitZip, SetInput, ProcessZip,
        // GetOutput, SetInput, ProcessZip(true), GetOutput, EndZip,
        // ProcessZip, Close, GetOutput, ProcessZip.
        using Op = DecompressOp;
        Bytes b;
        b.u8(1).u8(1).i32(299).blob(streams[3].stream);
        b.op(Op::InitZip).op(Op::SetInput).u16(200).op(Op::ProcessZip).op(Op::GetOutput);
        b.op(Op::SetInput).u16(2000).op(Op::ProcessZipFlush).op(Op::GetOutput).op(Op::EndZip);
        b.op(Op::ProcessZip).op(Op::Close).op(Op::GetOutput).op(Op::ProcessZip);
        seeds.push_back(b.s);
        Bytes neg;  // a negative buffer size
        neg.u8(1).u8(0).i32(-1).blob("");
        seeds.push_back(neg.s);
    }
    return seeds;
}

// compress_roundtrip: u8 level kind, i32 level, u8 buffer kind, i32 size,
// the data, then steps of u16 piece length and u8 choice.
std::vector<std::string> CompressRoundtrip() {
    std::vector<std::string> seeds;
    const std::string inputs[] = {"abc", TextBytes(3000, 7), RandomBytes(2000, 99), std::string(5000, 'a'), ""};
    unsigned i = 0;
    for (const auto& data : inputs) {
        for (int level : {-1, 0, 1, 9}) {
            Bytes b;
            b.u8(1).i32(level + 1).u8(i++ % 4).i32(100).blob(data);
            b.u16(7).u8(1).u16(1000).u8(6).u16(65535).u8(0);
            seeds.push_back(b.s);
        }
    }
    seeds.push_back(Bytes().u8(0).i32(10).u8(0).i32(0).blob("abc").s);  // level 10
    return seeds;
}

// gzip_openstring: the bytes for OpenString, then the members.
std::vector<std::string> GzipOpenstring() {
    std::vector<std::string> seeds;
    const std::string text = TextBytes(3000, 7);
    const std::string gzips[] = {ZDeflate(text, 6, 31), ZDeflate("hello", 6, 31),
                                 ZDeflate(RandomBytes(1000, 99), 1, 31), text.substr(0, 200), ""};
    for (const auto& g : gzips) {
        // Read(100), ReadByte, Position, Position = 10, Read(5), EOF, Rewind,
        // ErrorCode, ErrorMessage, SetParameter(9, 0), Write, Read(4000), EOF,
        // Close, Read(10), OpenString(hello), Read(16).
        Bytes b;
        b.blob(g);
        b.op(GzOp::Read).u8(1).i32(99).op(GzOp::ReadByte).op(GzOp::Position);
        b.op(GzOp::SetPosition).u8(0).u16(10).op(GzOp::Read).u8(1).i32(4).op(GzOp::Eof);
        b.op(GzOp::Rewind).op(GzOp::ErrorCode).op(GzOp::ErrorMessage).op(GzOp::SetParameter).u8(9).u8(0);
        b.op(GzOp::Write).u8(3).raw("abc").op(GzOp::Read).u8(2).i32(3999).op(GzOp::Eof);
        b.op(GzOp::Close).op(GzOp::Read).u8(1).i32(9).op(GzOp::Open).blob(ZDeflate("hello", 9, 31));
        b.op(GzOp::Read).u8(1).i32(15);
        seeds.push_back(b.s);
    }
    return seeds;
}

// checksum_memory: the block's bytes, then calls of u8 checksum (1: CRC-32),
// i32 start, u8 range kind, i32 offset, i32 length.
std::vector<std::string> ChecksumMemory() {
    std::vector<std::string> seeds;
    Bytes b;
    b.blob(TextBytes(600, 7));
    // Inside, at the end, one past it, as given, nil; CRC-32 and Adler-32.
    for (unsigned range = 0; range < 4; ++range) {
        for (unsigned crc = 0; crc < 2; ++crc) {
            b.u8(crc).i32(crc ? 0 : 1).u8(range).i32(2).i32(3);
        }
    }
    seeds.push_back(b.s);
    seeds.push_back(Bytes().blob("").u8(1).i32(0).u8(0).i32(0).i32(1).s);
    return seeds;
}

// gzip_file: operations and their arguments as its Step() reads them; an
// Open is u8 target kind (0: a name of pieces in the folder), the name, u8
// mode kind (2: one of the listed modes, u8 index: 0 "rb", 1 "wb") and u8
// faults (below 160: none).
std::vector<std::string> GzipFile() {
    std::vector<std::string> seeds;
    {
        // Open a name with a precomposed letter for writing; Write, a
        // forward Position, WriteByte, SetParameter, Flush; Close; Open it
        // again to read; Read, EOF, Close.
        Bytes b;
        b.op(GzOp::Open).u8(0).name({0, 9}).u8(2).u8(1).u8(0);
        b.op(GzOp::Write).u8(5).raw("hello").op(GzOp::SetPosition).u8(2).u16(100);
        b.op(GzOp::WriteByte).i32(65).op(GzOp::SetParameter).u8(10).u8(0);
        b.op(GzOp::FlushAndCompare).u8(2).op(GzOp::Close);
        b.op(GzOp::Open).u8(0).name({0, 9}).u8(2).u8(0).u8(0);
        b.op(GzOp::Read).u8(2).i32(1000).op(GzOp::Eof).op(GzOp::Close);
        seeds.push_back(b.s);
    }
    {
        // Names of 255 and 260 units, a leaf name with a lone surrogate, the
        // folder itself, a nil item; each opened for writing.
        Bytes b;
        b.op(GzOp::Open).u8(0).name({0, 1, 0, 1, 0}, 249).u8(2).u8(1).u8(0);
        b.op(GzOp::Write).u8(3).raw("abc").op(GzOp::Close);
        b.op(GzOp::Open).u8(0).name({0, 1, 0, 1, 0}, 250).u8(2).u8(1).u8(0);
        b.op(GzOp::Open).u8(6).u8(3).u8(0).u8(10).u8(1).u8(2).u8(1).u8(0);
        b.op(GzOp::Open).u8(5).u8(2).u8(0).u8(0).op(GzOp::OpenNilItem).u8(0).u8(0);
        seeds.push_back(b.s);
    }
    {
        // A gzip file under a precomposed name and the same in form D, each
        // opened to read: one failing platform operation and a failing host
        // entry point around the second Open.
        Bytes b;
        b.op(GzOp::MakeFile).u8(0).name({9}).u8(1).u8(5).raw("hello");
        b.op(GzOp::Open).u8(0).name({9}).u8(2).u8(0).u8(0).op(GzOp::Read).u8(2).i32(100);
        b.op(GzOp::MakeFile).u8(1).name({9}).u8(1).u8(5).raw("world");
        b.op(GzOp::Open).u8(0).name({9}).u8(2).u8(0).u8(161).u8(4).u8(0).u8(0).u8(11).u8(0).u8(0);
        b.op(GzOp::Read).u8(2).i32(100).op(GzOp::HostFails).u8(0).op(GzOp::HostFails).u8(1).u16(3);
        b.op(GzOp::Read).u8(2).i32(100).op(GzOp::Close);
        // The plugin's own block for the path cannot be had.
        b.op(GzOp::Open).u8(0).name({9}).u8(2).u8(0).u8(160).u8(13).u8(0).u8(0);
        // OpenString whose dup fails, one whose flush fails, one whose seek
        // back to the start fails, then one that opens; Read without a buffer.
        const std::string hello = ZDeflate("hello", 6, 31);
        b.op(GzOp::OpenString).u8(200).u16(static_cast<unsigned>(hello.size())).raw(hello);
        b.op(GzOp::OpenString).u8(205).u16(static_cast<unsigned>(hello.size())).raw(hello);
        b.op(GzOp::OpenString).u8(206).u16(static_cast<unsigned>(hello.size())).raw(hello);
        b.op(GzOp::OpenString).u8(0).u16(static_cast<unsigned>(hello.size())).raw(hello);
        b.op(GzOp::HostFails).u8(2).u16(10);
        seeds.push_back(b.s);
    }
    {
        // A planned failure whose call never comes (the legacy file record
        // is not needed for a new file in an existing folder): the Open is
        // held to the name in form D. Then a second Open while the first
        // file is being written, and that first file made anew in both
        // folders, so that only the comparison right after Open's own close
        // sees what that close wrote.
        Bytes b;
        b.op(GzOp::Open).u8(0).name({9}).u8(2).u8(1).u8(160).u8(12).u8(0).u8(0);
        b.op(GzOp::Open).u8(0).name({0}).u8(2).u8(1).u8(0).op(GzOp::Write).u8(3).raw("abc");
        b.op(GzOp::Open).u8(0).name({1}).u8(2).u8(1).u8(0);
        b.op(GzOp::MakeFile).u8(0).name({0}).u8(0).u8(1).raw("x");
        seeds.push_back(b.s);
    }
    return seeds;
}

// stream_members: flags, level, buffer kind and size, data, steps.
std::vector<std::string> StreamMembers() {
    using Op = StreamOp;
    std::vector<std::string> seeds;
    {
        // Compressor through a 16-byte buffer: InitZip, SetInput, ProcessZip,
        // GetOutput, the drain loop, EndZip until it fits, Close, then
        // members after Close, Constructor again, InitZip again.
        Bytes b;
        b.u8(1).u8(0).u8(0).i32(16).blob(TextBytes(600, 7));
        b.op(Op::InitZip).u8(0).op(Op::SetInput).u16(299).op(Op::ProcessZip).op(Op::GetOutput);
        b.op(Op::Drain).raw(std::string(40, '\0')).op(Op::Drain).raw(std::string(40, '\1'));
        b.op(Op::GetOutput).op(Op::Close).op(Op::ProcessZip).op(Op::EndZip).op(Op::GetOutput);
        b.op(Op::Construct).u8(0).i32(8).op(Op::InitZip).u8(9).op(Op::SetInput).u16(600);
        b.op(Op::ProcessZipFlush).op(Op::GetOutputHostFails).op(Op::GetOutput).op(Op::EndZip).op(Op::EndZip);
        seeds.push_back(b.s);
    }
    {
        // Decompressor with buffers of 0 and 5 bytes; InitZip over a
        // started stream; the drain loop; EndZip; a new object.
        Bytes b;
        b.u8(0).u8(6).u8(0).i32(5).blob(TextBytes(3000, 7));
        b.op(Op::InitZip).op(Op::SetInput).u16(100).op(Op::Drain).raw(std::string(40, '\0'));
        b.op(Op::InitZip).op(Op::SetInput).u16(2047).op(Op::Drain).raw(std::string(40, '\0'));
        b.op(Op::EndZip).op(Op::NewObject).u8(0).i32(0).op(Op::InitZip).op(Op::SetInput).u16(10);
        b.op(Op::ProcessZip).op(Op::GetOutput).op(Op::NegativeSizeHostFails).u8(1);
        b.op(Op::NegativeSizeHostFails).u8(0).op(Op::NegativeSizeHostFails).u8(2).u8(0).i32(3);
        b.op(Op::ErrorMessageHostFails).op(Op::Checksums).u8(3).raw("abc").i32(1);
        // No memory for a buffer, then for zlib's state.
        b.op(Op::NoMemory).u8(1).u8(0).i32(8).op(Op::NoMemory).u8(0).u8(3);
        seeds.push_back(b.s);
    }
    {
        // A decompressor on a stream with one byte changed.
        Bytes b;
        b.u8(4).u8(9).u8(5).i32(100).blob(RandomBytes(500, 99));
        b.op(Op::InitZip).op(Op::SetInput).u16(2047).op(Op::Drain).raw(std::string(40, '\0'));
        b.op(Op::ErrorMessageHostFails).op(Op::EndZip);
        seeds.push_back(b.s);
    }
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    const fs::path out = argv[1];
    const std::vector<Sample> streams = Streams();
    Write(out / "decompress_oneshot", DecompressOneshot(streams));
    Write(out / "decompress_stream", DecompressStream(streams));
    Write(out / "compress_roundtrip", CompressRoundtrip());
    Write(out / "gzip_openstring", GzipOpenstring());
    Write(out / "checksum_memory", ChecksumMemory());
    Write(out / "gzip_file", GzipFile());
    Write(out / "stream_members", StreamMembers());
    return 0;
}

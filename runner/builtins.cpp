// Built-in functions, and the members of MemoryBlock, FolderItem and
// BinaryStream. Strings are bytes; positions in strings start at 1,
// offsets in memory blocks and streams at 0, as in the host language.
#include "builtins.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rbscript {

using hostsim::Value;

BinaryStreamFile::~BinaryStreamFile() {
    if (fd >= 0) ::close(fd);
}

namespace {

const BuiltinInfo kBuiltins[] = {
    {"Print", Builtin::Print, 0, 1, true},
    {"Len", Builtin::Len, 1, 1, false},
    {"LenB", Builtin::LenB, 1, 1, false},
    {"Str", Builtin::Str, 1, 1, false},
    {"Val", Builtin::Val, 1, 1, false},
    {"Hex", Builtin::Hex, 1, 1, false},
    {"ChrB", Builtin::ChrB, 1, 1, false},
    {"AscB", Builtin::AscB, 1, 1, false},
    {"MidB", Builtin::MidB, 2, 3, false},
    {"LeftB", Builtin::LeftB, 2, 2, false},
    {"RightB", Builtin::RightB, 2, 2, false},
    {"InStrB", Builtin::InStrB, 2, 3, false},
    {"EncodeHex", Builtin::EncodeHex, 1, 1, false},
    {"DecodeHex", Builtin::DecodeHex, 1, 1, false},
    {"Microseconds", Builtin::Microseconds, 0, 0, false},
    {"GetFolderItem", Builtin::GetFolderItem, 1, 1, false},
    {"Args", Builtin::Args, 1, 1, false},
    {"ArgCount", Builtin::ArgCount, 0, 0, false},
    {"TemporaryFolder", Builtin::TemporaryFolder, 0, 0, false},
};

const hostsim::String& stringArg(Runtime& rt, const std::vector<Val>& args, std::size_t i, const char* fn) {
    if (args[i].kind() != VK::String)
        rt.fail(std::string("type mismatch: ") + fn + " expects a String, got " + kindName(args[i], rt.host));
    return args[i].s();
}

int32_t intArg(Runtime& rt, const std::vector<Val>& args, std::size_t i, const char* fn) {
    const Val& v = args[i];
    if (v.kind() == VK::Integer) return v.i();
    if (v.kind() == VK::Double) return toInteger(v.d());
    rt.fail(std::string("type mismatch: ") + fn + " expects a number, got " + kindName(v, rt.host));
}

std::string formatDouble(double d) {
    if (std::isnan(d)) return "NAN";
    if (std::isinf(d)) return d < 0 ? "-INF" : "INF";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

// The bytes from a 1-based position, at most n of them (n < 0: all).
std::string_view slice(std::string_view s, int64_t start, int64_t n) {
    if (start < 1) start = 1;
    const int64_t size = static_cast<int64_t>(s.size());
    if (start > size) return {};
    const int64_t avail = size - start + 1;
    if (n < 0 || n > avail) n = avail;
    return s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(n));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Val: the number at the start of the text (blanks first are skipped), 0
// when there is none. &h introduces hex.
double parseVal(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i + 1 < s.size() && s[i] == '&' && (s[i + 1] == 'h' || s[i + 1] == 'H')) {
        uint64_t v = 0;
        for (i += 2; i < s.size() && hexDigit(s[i]) >= 0; ++i) v = ((v << 4) | static_cast<uint64_t>(hexDigit(s[i]))) & 0xFFFFFFFFu;
        return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v)));
    }
    std::string num;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) num.push_back(s[i++]);
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        num.push_back(s[i++]);
        digits = true;
    }
    if (i < s.size() && s[i] == '.') {
        num.push_back(s[i++]);
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            num.push_back(s[i++]);
            digits = true;
        }
    }
    if (!digits) return 0;
    if (i + 1 < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exp = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp.push_back(s[j++]);
        if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            while (j < s.size() && s[j] >= '0' && s[j] <= '9') exp.push_back(s[j++]);
            num += exp;
        }
    }
    return std::strtod(num.c_str(), nullptr);
}

Val folderItem(Runtime& rt, const std::filesystem::path& p) {
    try {
        return Val(Value(rt.host.folderItem(p)));
    } catch (const hostsim::CallError& e) {
        rt.fail(e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        rt.fail(std::string("cannot make a folder item: ") + e.what());
    }
}

const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();

}  // namespace

const BuiltinInfo* findBuiltin(const std::string& key) {
    for (const BuiltinInfo& b : kBuiltins) {
        std::string_view n = b.name;
        if (n.size() != key.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < n.size() && same; ++i)
            same = static_cast<char>(std::tolower(static_cast<unsigned char>(n[i]))) == key[i];
        if (same) return &b;
    }
    return nullptr;
}

std::string displayText(Runtime& rt, const Val& v) {
    switch (v.kind()) {
    case VK::String: return v.s().str();
    case VK::Integer: return std::to_string(v.i());
    case VK::Double: return formatDouble(v.d());
    case VK::Boolean: return v.b() ? "True" : "False";
    default: rt.fail("type mismatch: expected a String, number or Boolean, got " + kindName(v, rt.host));
    }
}

Val callBuiltin(Runtime& rt, Builtin id, std::vector<Val>& args) {
    switch (id) {
    case Builtin::Print: {
        if (!args.empty()) {
            if (args[0].kind() == VK::String) {
                const std::string_view b = args[0].s().bytes();
                std::fwrite(b.data(), 1, b.size(), rt.out);
            } else {
                const std::string t = displayText(rt, args[0]);
                std::fwrite(t.data(), 1, t.size(), rt.out);
            }
        }
        std::fputc('\n', rt.out);
        return Val();
    }
    case Builtin::Len: {
        const hostsim::String& s = stringArg(rt, args, 0, "Len");
        if (s.encoding() != kEncodingUTF8) return Val(static_cast<int32_t>(s.size()));
        int32_t n = 0;   // characters: bytes that do not continue a UTF-8 sequence
        for (char c : s.bytes())
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
        return Val(n);
    }
    case Builtin::LenB: return Val(static_cast<int32_t>(stringArg(rt, args, 0, "LenB").size()));
    case Builtin::Str:
        if (args[0].kind() == VK::String) return args[0];
        return rt.str(displayText(rt, args[0]), kEncodingUTF8);
    case Builtin::Val: return Val(parseVal(stringArg(rt, args, 0, "Val").bytes()));
    case Builtin::Hex: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%" PRIX32, static_cast<uint32_t>(intArg(rt, args, 0, "Hex")));
        return rt.str(buf, kEncodingUTF8);
    }
    case Builtin::ChrB: {
        const int32_t n = intArg(rt, args, 0, "ChrB");
        if (n < 0 || n > 255) rt.raise("OutOfBoundsException", "ChrB(" + std::to_string(n) + "): not a byte value");
        const char c = static_cast<char>(n);
        return rt.str(std::string_view(&c, 1), RB_ENCODING_BINARY);
    }
    case Builtin::AscB: {
        const std::string_view b = stringArg(rt, args, 0, "AscB").bytes();
        return Val(b.empty() ? int32_t{0} : int32_t{static_cast<unsigned char>(b[0])});
    }
    case Builtin::MidB: {
        const hostsim::String& s = stringArg(rt, args, 0, "MidB");
        const int32_t start = intArg(rt, args, 1, "MidB");
        const int32_t n = args.size() > 2 ? intArg(rt, args, 2, "MidB") : -1;
        const std::string_view part = slice(s.bytes(), start, n);
        if (part.size() == s.size()) return args[0];
        return rt.str(part, s.encoding());
    }
    case Builtin::LeftB: {
        const hostsim::String& s = stringArg(rt, args, 0, "LeftB");
        const int32_t n = intArg(rt, args, 1, "LeftB");
        if (n <= 0) return rt.str({}, s.encoding());
        const std::string_view part = slice(s.bytes(), 1, n);
        if (part.size() == s.size()) return args[0];
        return rt.str(part, s.encoding());
    }
    case Builtin::RightB: {
        const hostsim::String& s = stringArg(rt, args, 0, "RightB");
        const int32_t n = intArg(rt, args, 1, "RightB");
        if (n <= 0) return rt.str({}, s.encoding());
        if (static_cast<std::size_t>(n) >= s.size()) return args[0];
        return rt.str(s.bytes().substr(s.size() - static_cast<std::size_t>(n)), s.encoding());
    }
    case Builtin::InStrB: {
        const bool withStart = args.size() == 3;
        int64_t start = withStart ? intArg(rt, args, 0, "InStrB") : 1;
        const std::string_view s = stringArg(rt, args, withStart ? 1 : 0, "InStrB").bytes();
        const std::string_view find = stringArg(rt, args, withStart ? 2 : 1, "InStrB").bytes();
        if (start < 1) start = 1;
        if (find.empty() || start > static_cast<int64_t>(s.size())) return Val(int32_t{0});
        const std::size_t at = s.find(find, static_cast<std::size_t>(start - 1));
        return Val(at == std::string_view::npos ? int32_t{0} : static_cast<int32_t>(at + 1));
    }
    case Builtin::EncodeHex: {
        static const char kDigits[] = "0123456789ABCDEF";
        const std::string_view b = stringArg(rt, args, 0, "EncodeHex").bytes();
        if (b.size() > maxStringBytes() / 2) rt.fail("EncodeHex: string too long");
        std::string out;
        out.reserve(b.size() * 2);
        for (char c : b) {
            const auto u = static_cast<unsigned char>(c);
            out.push_back(kDigits[u >> 4]);
            out.push_back(kDigits[u & 15]);
        }
        return rt.str(out, kEncodingUTF8);
    }
    case Builtin::DecodeHex: {
        const std::string_view h = stringArg(rt, args, 0, "DecodeHex").bytes();
        if (h.size() % 2 != 0) rt.raise("InvalidArgumentException", "DecodeHex: odd number of hex digits");
        std::string out;
        out.reserve(h.size() / 2);
        for (std::size_t i = 0; i < h.size(); i += 2) {
            const int hi = hexDigit(h[i]), lo = hexDigit(h[i + 1]);
            if (hi < 0 || lo < 0)
                rt.raise("InvalidArgumentException", "DecodeHex: '" + std::string(h.substr(i, 2)) + "' is not hex");
            out.push_back(static_cast<char>(hi * 16 + lo));
        }
        return rt.str(out, RB_ENCODING_BINARY);
    }
    case Builtin::Microseconds: {
        const auto d = std::chrono::steady_clock::now() - kStart;
        return Val(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / 1000.0);
    }
    case Builtin::GetFolderItem: {
        const hostsim::String& p = stringArg(rt, args, 0, "GetFolderItem");
        if (p.size() == 0) rt.raise("InvalidArgumentException", "GetFolderItem needs a path");
        return folderItem(rt, std::filesystem::path(p.str()));
    }
    case Builtin::Args: {
        const int32_t i = intArg(rt, args, 0, "Args");
        if (i < 0 || static_cast<std::size_t>(i) > rt.args.size())
            rt.raise("OutOfBoundsException", "Args(" + std::to_string(i) + "): there are " +
                                                 std::to_string(rt.args.size()) + " arguments");
        return rt.str(i == 0 ? rt.scriptPath : rt.args[static_cast<std::size_t>(i) - 1], kEncodingUTF8);
    }
    case Builtin::ArgCount: return Val(static_cast<int32_t>(rt.args.size()));
    case Builtin::TemporaryFolder: {
        if (rt.tempFolder.empty()) {
            std::error_code ec;
            std::filesystem::path base = std::filesystem::temp_directory_path(ec);
            if (ec) base = "/tmp";
            std::string tmpl = (base / "rbhost-XXXXXX").string();
            if (mkdtemp(tmpl.data()) == nullptr)
                rt.raise("IOException", std::string("cannot create a temporary folder: ") + std::strerror(errno));
            rt.tempFolder = tmpl;
        }
        return folderItem(rt, rt.tempFolder);
    }
    }
    rt.fail("unknown built-in");
}

// ---- Built-in classes ----------------------------------------------------------

namespace {

struct MemberInfo {
    VK kind;
    const char* key;
    Member m;
    int minArgs, maxArgs;
    bool isSub;
};

const MemberInfo kMembers[] = {
    {VK::MemoryBlock, "size", Member::Size, 0, 0, false},
    {VK::MemoryBlock, "byte", Member::Byte, 1, 1, false},
    {VK::MemoryBlock, "stringvalue", Member::StringValue, 2, 2, false},
    {VK::FolderItem, "exists", Member::Exists, 0, 0, false},
    {VK::FolderItem, "name", Member::Name, 0, 0, false},
    {VK::FolderItem, "nativepath", Member::NativePath, 0, 0, false},
    {VK::FolderItem, "child", Member::Child, 1, 1, false},
    {VK::FolderItem, "parent", Member::Parent, 0, 0, false},
    {VK::FolderItem, "delete", Member::Delete, 0, 0, true},
    {VK::FolderItem, "openasbinaryfile", Member::OpenAsBinaryFile, 0, 1, false},
    {VK::FolderItem, "createbinaryfile", Member::CreateBinaryFile, 0, 1, false},
    {VK::Stream, "read", Member::Read, 1, 1, false},
    {VK::Stream, "write", Member::Write, 1, 1, true},
    {VK::Stream, "length", Member::Length, 0, 0, false},
    {VK::Stream, "position", Member::Position, 0, 0, false},
    {VK::Stream, "eof", Member::EOF_, 0, 0, false},
    {VK::Stream, "close", Member::Close, 0, 0, true},
};

const MemberInfo& info(Member m) {
    for (const MemberInfo& i : kMembers)
        if (i.m == m) return i;
    return kMembers[0];
}

int64_t fileSize(Runtime& rt, const BinaryStreamFile& f) {
    struct stat st {};
    if (fstat(f.fd, &st) != 0) rt.raise("IOException", std::string("cannot read the file's size: ") + std::strerror(errno));
    return static_cast<int64_t>(st.st_size);
}

BinaryStreamFile& openStream(Runtime& rt, const Val& base) {
    BinaryStreamFile& f = *base.stream();
    if (f.fd < 0) rt.raise("IOException", "the BinaryStream is closed");
    return f;
}

Val openFile(Runtime& rt, const std::filesystem::path& p, int flags, bool writable) {
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return Val();
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Val();
    }
    auto f = std::make_shared<BinaryStreamFile>();
    f->fd = fd;
    f->writable = writable;
    (void)rt;
    return Val(std::move(f));
}

Val streamRead(Runtime& rt, BinaryStreamFile& f, int32_t n) {
    if (n < 0) rt.raise("OutOfBoundsException", "Read(" + std::to_string(n) + "): negative count");
    const int64_t size = fileSize(rt, f);
    const int64_t avail = size > f.position ? size - f.position : 0;
    const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(n, avail));
    if (want == 0) return Val(hostsim::String());
    std::string buf(want, '\0');
    std::size_t got = 0;
    while (got < want) {
        const ssize_t r = ::pread(f.fd, &buf[got], want - got, static_cast<off_t>(f.position + static_cast<int64_t>(got)));
        if (r < 0) {
            if (errno == EINTR) continue;
            rt.raise("IOException", std::string("read failed: ") + std::strerror(errno));
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    f.position += static_cast<int64_t>(got);
    return rt.str(std::string_view(buf.data(), got), RB_ENCODING_BINARY);
}

void streamWrite(Runtime& rt, BinaryStreamFile& f, std::string_view bytes) {
    if (!f.writable) rt.raise("IOException", "the BinaryStream was opened read-only");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r = ::pwrite(f.fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(f.position + static_cast<int64_t>(done)));
        if (r < 0) {
            if (errno == EINTR) continue;
            rt.raise("IOException", std::string("write failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(r);
    }
    f.position += static_cast<int64_t>(done);
}

int32_t clampInt(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

Member findMember(VK kind, const std::string& key) {
    for (const MemberInfo& i : kMembers)
        if (i.kind == kind && key == i.key) return i.m;
    return Member::None;
}

void memberShape(Member m, int* minArgs, int* maxArgs, bool* isSub) {
    const MemberInfo& mi = info(m);
    *minArgs = mi.minArgs;
    *maxArgs = mi.maxArgs;
    *isSub = mi.isSub;
}

Val getMember(Runtime& rt, const Val& base, Member m, const std::string& name, std::vector<Val>& args,
              bool statement) {
    const MemberInfo& mi = info(m);
    const std::string what = kindName(base, rt.host) + "." + name;
    if (static_cast<int>(args.size()) < mi.minArgs || static_cast<int>(args.size()) > mi.maxArgs)
        rt.fail(what + " takes " +
                (mi.minArgs == mi.maxArgs ? std::to_string(mi.minArgs)
                                          : std::to_string(mi.minArgs) + " to " + std::to_string(mi.maxArgs)) +
                " argument(s), " + std::to_string(args.size()) + " given");
    if (mi.isSub && !statement) rt.fail(what + " does not return a value");
    switch (m) {
    case Member::Size: return Val(base.mb().size());
    case Member::Byte: {
        const int32_t i = intArg(rt, args, 0, "MemoryBlock.Byte");
        if (i < 0 || i >= base.mb().size())
            rt.raise("OutOfBoundsException", "Byte(" + std::to_string(i) + ") outside a MemoryBlock of " +
                                                 std::to_string(base.mb().size()) + " bytes");
        return Val(int32_t{base.mb().data()[i]});
    }
    case Member::StringValue: {
        const int32_t off = intArg(rt, args, 0, "MemoryBlock.StringValue");
        const int32_t len = intArg(rt, args, 1, "MemoryBlock.StringValue");
        const int32_t size = base.mb().size();
        if (off < 0 || len < 0 || off > size || len > size - off)
            rt.raise("OutOfBoundsException", "StringValue(" + std::to_string(off) + ", " + std::to_string(len) +
                                                 ") outside a MemoryBlock of " + std::to_string(size) + " bytes");
        if (len == 0) return Val(hostsim::String());
        return rt.str(std::string_view(reinterpret_cast<const char*>(base.mb().data()) + off,
                                       static_cast<std::size_t>(len)),
                      RB_ENCODING_BINARY);
    }
    case Member::Exists: {
        std::error_code ec;
        return Val(std::filesystem::exists(base.fi().path(), ec));
    }
    case Member::Name: {
        const std::filesystem::path& p = base.fi().path();
        std::string n = p.filename().string();
        if (n.empty()) n = p.parent_path().filename().string();
        return rt.str(n, kEncodingUTF8);
    }
    case Member::NativePath: return rt.str(base.fi().path().string(), kEncodingUTF8);
    case Member::Child: {
        const std::string child = stringArg(rt, args, 0, "FolderItem.Child").str();
        if (child.empty()) rt.raise("InvalidArgumentException", "Child needs a name");
        return folderItem(rt, base.fi().path() / child);
    }
    case Member::Parent: {
        const std::filesystem::path& p = base.fi().path();
        if (!p.has_relative_path()) return Val();
        return folderItem(rt, p.parent_path());
    }
    case Member::Delete: {
        std::error_code ec;
        std::filesystem::remove(base.fi().path(), ec);
        return Val();
    }
    case Member::OpenAsBinaryFile: {
        bool writable = false;
        if (!args.empty()) {
            if (args[0].kind() != VK::Boolean)
                rt.fail("type mismatch: OpenAsBinaryFile expects a Boolean, got " + kindName(args[0], rt.host));
            writable = args[0].b();
        }
        return openFile(rt, base.fi().path(), writable ? O_RDWR : O_RDONLY, writable);
    }
    case Member::CreateBinaryFile:
        if (!args.empty()) stringArg(rt, args, 0, "CreateBinaryFile");   // the file type: not used here
        return openFile(rt, base.fi().path(), O_RDWR | O_CREAT | O_TRUNC, true);
    case Member::Read: return streamRead(rt, openStream(rt, base), intArg(rt, args, 0, "BinaryStream.Read"));
    case Member::Write:
        streamWrite(rt, openStream(rt, base), stringArg(rt, args, 0, "BinaryStream.Write").bytes());
        return Val();
    case Member::Length: return Val(clampInt(fileSize(rt, openStream(rt, base))));
    case Member::Position: return Val(clampInt(openStream(rt, base).position));
    case Member::EOF_: {
        BinaryStreamFile& f = openStream(rt, base);
        return Val(f.position >= fileSize(rt, f));
    }
    case Member::Close: {
        BinaryStreamFile& f = *base.stream();
        if (f.fd >= 0) ::close(f.fd);
        f.fd = -1;
        return Val();
    }
    case Member::None: break;
    }
    rt.fail(what + ": unknown member");
}

void setMember(Runtime& rt, const Val& base, Member m, const std::string& name, std::vector<Val>& args,
               Val value) {
    const std::string what = kindName(base, rt.host) + "." + name;
    if (m == Member::Byte) {
        if (args.size() != 1) rt.fail(what + " takes 1 argument, " + std::to_string(args.size()) + " given");
        const int32_t i = intArg(rt, args, 0, "MemoryBlock.Byte");
        std::vector<Val> v{std::move(value)};
        const int32_t b = intArg(rt, v, 0, "MemoryBlock.Byte");
        if (i < 0 || i >= base.mb().size())
            rt.raise("OutOfBoundsException", "Byte(" + std::to_string(i) + ") outside a MemoryBlock of " +
                                                 std::to_string(base.mb().size()) + " bytes");
        base.mb().data()[i] = static_cast<unsigned char>(b & 0xFF);
        return;
    }
    if (m == Member::Position) {
        if (!args.empty()) rt.fail(what + " takes no arguments");
        std::vector<Val> v{std::move(value)};
        const int32_t p = intArg(rt, v, 0, "BinaryStream.Position");
        if (p < 0) rt.raise("OutOfBoundsException", "Position " + std::to_string(p) + " is negative");
        openStream(rt, base).position = p;
        return;
    }
    rt.fail("cannot assign to " + what);
}

}  // namespace rbscript

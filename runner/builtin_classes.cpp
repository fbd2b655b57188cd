// The members of the built-in classes MemoryBlock, FolderItem and
// BinaryStream, and of arrays. Offsets in memory blocks and streams start
// at 0, as in the host language. A new member is a function here and a row
// in kMembers.
#include "builtins.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rbscript {

namespace {

int32_t wrapInteger(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// ---- MemoryBlock ----

const hostsim::MemoryBlock& block(const Val& self) { return self.mb(); }

// The block's bytes [offset, offset + n), or OutOfBoundsException.
unsigned char* bytesAt(Runtime& rt, const Val& self, int32_t offset, int32_t n) {
    const int32_t size = block(self).size();
    if (offset < 0 || n < 0 || offset > size || n > size - offset)
        rt.raise("OutOfBoundsException", std::to_string(n) + " byte(s) at offset " + std::to_string(offset) +
                                             " outside a MemoryBlock of " + std::to_string(size) + " bytes");
    return block(self).data() + offset;
}

Val mbSize(Runtime&, const Val& self, ArgList) { return Val(block(self).size()); }

Val mbLittleEndian(Runtime&, const Val& self, ArgList) { return Val(block(self).littleEndian()); }
void setLittleEndian(Runtime& rt, const Val& self, ArgList, Val v) {
    if (v.kind() != ValueKind::Boolean)
        rt.fail("type mismatch: LittleEndian expects a Boolean, got " + kindName(v, rt.host));
    block(self).setLittleEndian(v.b());
}

// Byte, UInt8Value, Int16Value, UInt16Value, Int32Value, UInt32Value: an
// Integer of `Width` bytes in the block's byte order. UInt32Value above
// 2^31 - 1 reads as a negative Integer (the same 32 bits).
template <int Width, bool Signed>
Val intValue(Runtime& rt, const Val& self, ArgList a) {
    const unsigned char* p = bytesAt(rt, self, intArg(rt, a[0], "MemoryBlock"), Width);
    uint32_t v = 0;
    for (int i = 0; i < Width; ++i) {
        const int at = block(self).littleEndian() ? Width - 1 - i : i;
        v = (v << 8) | p[at];
    }
    if (Signed && Width < 4 && (v & (1u << (Width * 8 - 1)))) v |= ~((1u << (Width * 8)) - 1);
    return Val(static_cast<int32_t>(v));
}

template <int Width, bool Signed>
void setIntValue(Runtime& rt, const Val& self, ArgList a, Val value) {
    const int32_t n = intArg(rt, value, "MemoryBlock");
    unsigned char* p = bytesAt(rt, self, intArg(rt, a[0], "MemoryBlock"), Width);
    const auto v = static_cast<uint32_t>(n);   // the low Width bytes are stored
    for (int i = 0; i < Width; ++i) {
        const int at = block(self).littleEndian() ? i : Width - 1 - i;
        p[at] = static_cast<unsigned char>(v >> (8 * i));
    }
}

Val mbStringValue(Runtime& rt, const Val& self, ArgList a) {
    const int32_t off = intArg(rt, a[0], "MemoryBlock.StringValue");
    const int32_t len = intArg(rt, a[1], "MemoryBlock.StringValue");
    const unsigned char* p = bytesAt(rt, self, off, len);
    if (len == 0) return Val(hostsim::String());
    return rt.str(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len)), RB_ENCODING_BINARY);
}

// m.StringValue(offset, length) = s: the bytes of s, which must be
// `length` long, copied into the block.
void setStringValue(Runtime& rt, const Val& self, ArgList a, Val v) {
    const int32_t off = intArg(rt, a[0], "MemoryBlock.StringValue");
    const int32_t len = intArg(rt, a[1], "MemoryBlock.StringValue");
    const std::string_view s = stringArg(rt, v, "MemoryBlock.StringValue");
    unsigned char* p = bytesAt(rt, self, off, len);
    if (s.size() != static_cast<std::size_t>(len))
        rt.raise("OutOfBoundsException", "StringValue(" + std::to_string(off) + ", " + std::to_string(len) +
                                             ") = a String of " + std::to_string(s.size()) + " bytes");
    if (len > 0) std::memcpy(p, s.data(), s.size());
}

// ---- FolderItem ----

// A folder item keeps its whole name; one that holds a zero byte names no
// file, since the system's C text would end at it and name another one.
bool namesAFile(const std::filesystem::path& p) { return p.native().find('\0') == std::string::npos; }

Val fiExists(Runtime&, const Val& self, ArgList) {
    std::error_code ec;
    return Val(namesAFile(self.fi().path()) && std::filesystem::exists(self.fi().path(), ec));
}

Val fiName(Runtime& rt, const Val& self, ArgList) {
    const std::filesystem::path& p = self.fi().path();
    std::string n = p.filename().string();
    if (n.empty()) n = p.parent_path().filename().string();
    return rt.str(n, kEncodingUTF8);
}

Val fiNativePath(Runtime& rt, const Val& self, ArgList) { return rt.str(self.fi().path().string(), kEncodingUTF8); }

Val fiChild(Runtime& rt, const Val& self, ArgList a) {
    const std::string child(stringArg(rt, a[0], "FolderItem.Child"));
    if (child.empty()) rt.raise("InvalidArgumentException", "Child needs a name");
    return folderItem(rt, self.fi().path() / child);
}

Val fiParent(Runtime& rt, const Val& self, ArgList) {
    const std::filesystem::path& p = self.fi().path();
    if (!p.has_relative_path()) return Val();
    return folderItem(rt, p.parent_path());
}

Val fiDelete(Runtime&, const Val& self, ArgList) {
    std::error_code ec;
    if (namesAFile(self.fi().path())) std::filesystem::remove(self.fi().path(), ec);
    return Val();
}

Val openFile(const std::filesystem::path& p, int flags, bool writable) {
    if (!namesAFile(p)) return Val();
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
    return Val(std::shared_ptr<RunnerValue>(std::move(f)));
}

Val fiOpenAsBinaryFile(Runtime& rt, const Val& self, ArgList a) {
    bool writable = false;
    if (!a.empty()) {
        if (a[0].kind() != ValueKind::Boolean)
            rt.fail("type mismatch: OpenAsBinaryFile expects a Boolean, got " + kindName(a[0], rt.host));
        writable = a[0].b();
    }
    return openFile(self.fi().path(), writable ? O_RDWR : O_RDONLY, writable);
}

Val fiCreateBinaryFile(Runtime& rt, const Val& self, ArgList a) {
    if (!a.empty()) stringArg(rt, a[0], "CreateBinaryFile");   // the file type: not used here
    return openFile(self.fi().path(), O_RDWR | O_CREAT | O_TRUNC, true);
}

// ---- BinaryStream ----

int64_t fileSize(Runtime& rt, const BinaryStreamFile& f) {
    struct stat st {};
    if (fstat(f.fd, &st) != 0)
        rt.raise("IOException", std::string("cannot read the file's size: ") + std::strerror(errno));
    return static_cast<int64_t>(st.st_size);
}

BinaryStreamFile& openStream(Runtime& rt, const Val& self) {
    BinaryStreamFile& f = self.stream();
    if (f.fd < 0) rt.raise("IOException", "the BinaryStream is closed");
    return f;
}

Val bsRead(Runtime& rt, const Val& self, ArgList a) {
    const int32_t n = intArg(rt, a[0], "BinaryStream.Read");
    BinaryStreamFile& f = openStream(rt, self);
    if (n < 0) rt.raise("OutOfBoundsException", "Read(" + std::to_string(n) + "): negative count");
    const int64_t size = fileSize(rt, f);
    const int64_t avail = size > f.position ? size - f.position : 0;
    const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(n, avail));
    if (want == 0) return Val(hostsim::String());
    std::string buf(want, '\0');
    std::size_t got = 0;
    while (got < want) {
        const ssize_t r =
            ::pread(f.fd, &buf[got], want - got, static_cast<off_t>(f.position + static_cast<int64_t>(got)));
        if (r < 0) {
            if (errno == EINTR) continue;
            rt.raise("IOException", std::string("read failed: ") + std::strerror(errno));
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    f.position += static_cast<int64_t>(got);
    buf.resize(got);
    return rt.adoptStr(std::move(buf), RB_ENCODING_BINARY);
}

Val bsWrite(Runtime& rt, const Val& self, ArgList a) {
    const std::string_view bytes = stringArg(rt, a[0], "BinaryStream.Write");
    BinaryStreamFile& f = openStream(rt, self);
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
    return Val();
}

Val bsLength(Runtime& rt, const Val& self, ArgList) { return Val(wrapInteger(fileSize(rt, openStream(rt, self)))); }
Val bsPosition(Runtime& rt, const Val& self, ArgList) { return Val(wrapInteger(openStream(rt, self).position)); }
void setPosition(Runtime& rt, const Val& self, ArgList, Val v) {
    const int32_t p = intArg(rt, v, "BinaryStream.Position");
    if (p < 0) rt.raise("OutOfBoundsException", "Position " + std::to_string(p) + " is negative");
    openStream(rt, self).position = p;
}

Val bsEOF(Runtime& rt, const Val& self, ArgList) {
    BinaryStreamFile& f = openStream(rt, self);
    return Val(f.position >= fileSize(rt, f));
}

Val bsClose(Runtime&, const Val& self, ArgList) {
    BinaryStreamFile& f = self.stream();
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    return Val();
}

// ---- arrays ----

// An index of the array; `past` allows the one just after the last.
std::size_t index(Runtime& rt, const ArrayValue& arr, const Val& i, const char* what, int past) {
    const int32_t n = intArg(rt, i, what);
    if (n < 0 || int64_t{n} > static_cast<int64_t>(arr.items.size()) - 1 + past)
        rt.raise("OutOfBoundsException", std::string(what) + "(" + std::to_string(n) + ") outside an array with Ubound " +
                                             std::to_string(static_cast<int64_t>(arr.items.size()) - 1));
    return static_cast<std::size_t>(n);
}

Val arrUbound(Runtime&, const Val& self, ArgList) { return Val(static_cast<int32_t>(self.array().items.size()) - 1); }

Val arrAppend(Runtime& rt, const Val& self, ArgList a) {
    ArrayValue& arr = self.array();
    arr.items.push_back(coerce(rt, a[0], arr.element));
    return Val();
}

Val arrInsert(Runtime& rt, const Val& self, ArgList a) {
    ArrayValue& arr = self.array();
    const std::size_t at = index(rt, arr, a[0], "Insert", 1);
    arr.items.insert(arr.items.begin() + static_cast<std::ptrdiff_t>(at), coerce(rt, a[1], arr.element));
    return Val();
}

Val arrRemove(Runtime& rt, const Val& self, ArgList a) {
    ArrayValue& arr = self.array();
    const std::size_t at = index(rt, arr, a[0], "Remove", 0);
    arr.items.erase(arr.items.begin() + static_cast<std::ptrdiff_t>(at));
    return Val();
}

bool equalItems(const Val& x, const Val& y) {
    const ValueKind kx = x.kind(), ky = y.kind();
    if (isNumber(kx) && isNumber(ky)) return number(x) == number(y);
    if (kx == ValueKind::String && ky == ValueKind::String) return x.bytes() == y.bytes();
    if (kx == ValueKind::Boolean && ky == ValueKind::Boolean) return x.b() == y.b();
    return isReference(kx) && isReference(ky) && sameReference(x, y);
}

Val arrIndexOf(Runtime&, const Val& self, ArgList a) {
    const ArrayValue& arr = self.array();
    for (std::size_t i = 0; i < arr.items.size(); ++i)
        if (equalItems(arr.items[i], a[0])) return Val(static_cast<int32_t>(i));
    return Val(int32_t{-1});
}

// Sort: Integers and Doubles by value, Strings byte for byte.
Val arrSort(Runtime& rt, const Val& self, ArgList) {
    ArrayValue& arr = self.array();
    const TypeSpec::Kind k = arr.element.kind;
    if (k == TypeSpec::Kind::String)
        std::stable_sort(arr.items.begin(), arr.items.end(), [](const Val& x, const Val& y) { return x.bytes() < y.bytes(); });
    else if (k == TypeSpec::Kind::Integer || k == TypeSpec::Kind::Double)
        std::stable_sort(arr.items.begin(), arr.items.end(), [](const Val& x, const Val& y) { return number(x) < number(y); });
    else
        rt.fail("not supported: Sort of a " + typeName(arr.element) + " array");
    return Val();
}

constexpr ValueKind MB = ValueKind::MemoryBlock, FI = ValueKind::FolderItem, BS = ValueKind::Stream,
                    AR = ValueKind::Array;

const MemberInfo kMembers[] = {
    {MB, "Size", mbSize, nullptr, 0, 0, false},
    {MB, "LittleEndian", mbLittleEndian, setLittleEndian, 0, 0, false},
    {MB, "Byte", intValue<1, false>, setIntValue<1, false>, 1, 1, false},
    {MB, "UInt8Value", intValue<1, false>, setIntValue<1, false>, 1, 1, false},
    {MB, "Int8Value", intValue<1, true>, setIntValue<1, true>, 1, 1, false},
    {MB, "UInt16Value", intValue<2, false>, setIntValue<2, false>, 1, 1, false},
    {MB, "Int16Value", intValue<2, true>, setIntValue<2, true>, 1, 1, false},
    {MB, "UInt32Value", intValue<4, false>, setIntValue<4, false>, 1, 1, false},
    {MB, "Int32Value", intValue<4, true>, setIntValue<4, true>, 1, 1, false},
    {MB, "StringValue", mbStringValue, setStringValue, 2, 2, false},
    {FI, "Exists", fiExists, nullptr, 0, 0, false},
    {FI, "Name", fiName, nullptr, 0, 0, false},
    {FI, "NativePath", fiNativePath, nullptr, 0, 0, false},
    {FI, "Child", fiChild, nullptr, 1, 1, false},
    {FI, "Parent", fiParent, nullptr, 0, 0, false},
    {FI, "Delete", fiDelete, nullptr, 0, 0, true},
    {FI, "OpenAsBinaryFile", fiOpenAsBinaryFile, nullptr, 0, 1, false},
    {FI, "CreateBinaryFile", fiCreateBinaryFile, nullptr, 0, 1, false},
    {BS, "Read", bsRead, nullptr, 1, 1, false},
    {BS, "Write", bsWrite, nullptr, 1, 1, true},
    {BS, "Length", bsLength, nullptr, 0, 0, false},
    {BS, "Position", bsPosition, setPosition, 0, 0, false},
    {BS, "EOF", bsEOF, nullptr, 0, 0, false},
    {BS, "Close", bsClose, nullptr, 0, 0, true},
    {AR, "Ubound", arrUbound, nullptr, 0, 0, false},
    {AR, "Append", arrAppend, nullptr, 1, 1, true},
    {AR, "Insert", arrInsert, nullptr, 2, 2, true},
    {AR, "Remove", arrRemove, nullptr, 1, 1, true},
    {AR, "IndexOf", arrIndexOf, nullptr, 1, 1, false},
    {AR, "Sort", arrSort, nullptr, 0, 0, true},
};

}  // namespace

const MemberInfo* findMember(ValueKind kind, std::string_view key) {
    for (const MemberInfo& m : kMembers) {
        if (m.kind != kind) continue;
        const std::string_view n = m.name;
        if (n.size() != key.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < n.size() && same; ++i)
            same = static_cast<char>(std::tolower(static_cast<unsigned char>(n[i]))) == key[i];
        if (same) return &m;
    }
    return nullptr;
}

}  // namespace rbscript

// Values and conversions: what a value is called in messages, how it is
// converted for a variable, a parameter or the host, and how it is shown.
#include "value.h"

#include "lexer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace rbscript {

using hostsim::ClassInfo;
using hostsim::TypeRef;
using hostsim::Value;

// The stream owns its descriptor, so the file closes when the last value sharing the stream goes
// away. 0 is a valid descriptor; only a negative one means there is nothing to close.
BinaryStreamFile::~BinaryStreamFile() {
    if (fd >= 0) ::close(fd);
}

bool isNumber(ValueKind k) { return k == ValueKind::Integer || k == ValueKind::Double; }

// Nil counts as a reference. A String does not, even a nil one, because it keeps the kind String.
bool isReference(ValueKind k) {
    return k == ValueKind::Nil || k == ValueKind::Object || k == ValueKind::MemoryBlock ||
           k == ValueKind::FolderItem || k == ValueKind::Stream || k == ValueKind::TextInput ||
           k == ValueKind::TextOutput || k == ValueKind::Array || k == ValueKind::Encoding;
}

// The caller must know v is an Integer or a Double: any other kind falls through to d() and reads
// a member of the union that was not set.
double number(const Val& v) { return v.kind() == ValueKind::Integer ? static_cast<double>(v.i()) : v.d(); }

// NaN and the infinities give 0. Otherwise 3000000000.7 truncates to 3000000000 and wraps to
// -1294967296.
int32_t toInteger(double d) {
    if (!std::isfinite(d)) return 0;
    double m = std::fmod(std::trunc(d), 4294967296.0);
    // fmod keeps the sign, and casting a negative double to unsigned is undefined, so the value is
    // first moved into 0 to 4294967295: -1.9 truncates to -1, becomes 4294967295 and ends as -1.
    if (m < 0) m += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(m));
}

int32_t integerOf(const Val& v) { return v.kind() == ValueKind::Integer ? v.i() : toInteger(v.d()); }

namespace {

using TK = TypeSpec::Kind;
using VK = ValueKind;

// Void and Class have no row here, nor do the value kinds Nil and Array. Code that dereferences a
// looked-up row has to deal with those first, as kindName and typeName do.
const BuiltinType kBuiltinTypes[] = {
    {"Integer", TK::Integer, VK::Integer, false},
    {"Double", TK::Double, VK::Double, false},
    {"Boolean", TK::Boolean, VK::Boolean, false},
    {"String", TK::String, VK::String, false},
    {"MemoryBlock", TK::MemoryBlock, VK::MemoryBlock, true},
    {"FolderItem", TK::FolderItem, VK::FolderItem, true},
    {"BinaryStream", TK::BinaryStream, VK::Stream, true},
    {"TextInputStream", TK::TextInputStream, VK::TextInput, true},
    {"TextOutputStream", TK::TextOutputStream, VK::TextOutput, true},
    {"TextEncoding", TK::Encoding, VK::Encoding, true},
    {"Object", TK::Object, VK::Object, false},
};

}  // namespace

// Only the table's name is lowered, so a key containing a capital letter finds nothing.
const BuiltinType* findBuiltinType(std::string_view key) {
    for (const BuiltinType& t : kBuiltinTypes)
        if (lowerName(t.name) == key) return &t;
    return nullptr;
}

const BuiltinType* builtinType(TypeSpec::Kind k) {
    for (const BuiltinType& t : kBuiltinTypes)
        if (t.declared == k) return &t;
    return nullptr;
}

const BuiltinType* builtinType(ValueKind k) {
    for (const BuiltinType& t : kBuiltinTypes)
        if (t.value == k) return &t;
    return nullptr;
}

// Nil and Array are answered before the table lookup, which would give null for them. An
// Array(...) that has not yet been given an element type has none to name.
std::string kindName(const Val& v, const hostsim::Host& host) {
    switch (v.kind()) {
    case ValueKind::Nil: return "Nil";
    case ValueKind::Array: return v.array().literal ? "Array(...)" : typeName(v.array().element) + "()";
    case ValueKind::Object: {
        const ClassInfo* c = host.classOf(v.o());
        return c ? c->name : "Object";
    }
    default: return builtinType(v.kind())->name;
    }
}

// The spelling used in the script wins. Void and Class need their own branches because builtinType
// returns null for them.
std::string typeName(const TypeSpec& t) {
    std::string n = t.name;
    if (n.empty()) {
        if (t.kind == TypeSpec::Kind::Void) n = "nothing";
        else if (t.kind == TypeSpec::Kind::Class) n = t.cls ? t.cls->name : "Object";
        else n = builtinType(t.kind)->name;
    }
    return t.isArray ? n + "()" : n;
}

// The index counts from 0 but the message from 1: owner "A", name "b" and i = 0 read "A.b:
// argument 1 expects ...". kAssigned is tested first, since adding 1 to it would wrap to 0.
void failArgument(Runtime& rt, const char* owner, std::string_view name, std::size_t i, std::string_view expected,
                  const Val& got) {
    std::string what = owner ? std::string(owner) + "." : std::string();
    what.append(name);
    what += i == kAssigned ? ": the value assigned" : ": argument " + std::to_string(i + 1);
    rt.fail(what + " expects " + std::string(expected) + ", got " + kindName(got, rt.host));
}

// Classes are compared by address, so both pointers must come from the same host's registrations.
// A null cls is a kind of nothing, and the guard stops after 64 steps so that a superclass chain
// that loops cannot hang the run.
bool isKindOf(const hostsim::Host& host, const ClassInfo* cls, const ClassInfo* of) {
    for (int guard = 0; cls != nullptr && guard < 64; ++guard) {
        if (cls == of) return true;
        if (cls->superName.empty()) return false;
        cls = host.findClass(cls->superName);
    }
    return false;
}

// Each call makes a new array: arrays are references, so a shared default would let one variable
// change another. A String starts as the empty String rather than Nil; the remaining types start
// as Nil.
Val defaultValue(const TypeSpec& t) {
    if (t.isArray) return Val(std::make_shared<ArrayValue>(t.element()));
    switch (t.kind) {
    case TypeSpec::Kind::Integer: return Val(int32_t{0});
    case TypeSpec::Kind::Double: return Val(0.0);
    case TypeSpec::Kind::Boolean: return Val(false);
    case TypeSpec::Kind::String: return Val(hostsim::String());
    default: return Val();
    }
}

namespace {

// An array made by Array(...) takes the element type of the variable or
// parameter it first goes to, each element converted.
bool adoptLiteral(Runtime& rt, const Val& v, const TypeSpec& t) {
    ArrayValue& a = v.array();
    // An array that already has its element type keeps it, because other variables may hold the
    // same array and rely on that type.
    if (!a.literal) return false;
    const TypeSpec e = t.element();
    // Array(1, 2.5) going to a Double array turns 1 into 1.0. The type is recorded only after
    // every element has been converted.
    for (Val& item : a.items) item = coerce(rt, std::move(item), e);
    a.element = e;
    a.literal = false;
    return true;
}

}  // namespace

bool convert(Runtime& rt, Val& v, const TypeSpec& t) {
    const ValueKind k = v.kind();
    // Settled arrays must match exactly: an Integer array is not accepted as a Double array,
    // although a single Integer would convert. Only a literal can still take on the type.
    if (t.isArray) return k == ValueKind::Array && (v.array().element.sameAs(t.element()) || adoptLiteral(rt, v, t));
    switch (t.kind) {
    case TypeSpec::Kind::Void: return true;
    case TypeSpec::Kind::Integer:
        if (k == ValueKind::Integer) return true;
        if (k == ValueKind::Double) {
            v = Val(toInteger(v.d()));
            return true;
        }
        break;
    case TypeSpec::Kind::Double:
        if (k == ValueKind::Double) return true;
        if (k == ValueKind::Integer) {
            v = Val(static_cast<double>(v.i()));
            return true;
        }
        break;
    case TypeSpec::Kind::Boolean:
        if (k == ValueKind::Boolean) return true;
        break;
    case TypeSpec::Kind::String:
        if (k == ValueKind::String) return true;
        // A MemoryBlock converts to the String of its bytes, as in the host.
        if (k == ValueKind::MemoryBlock) {
            // The view points into the block that v holds, so the new String is complete before
            // the assignment releases that block.
            v = rt.str(std::string_view(reinterpret_cast<const char*>(v.mb().data()),
                                        static_cast<std::size_t>(v.mb().size())),
                       RB_ENCODING_BINARY);
            return true;
        }
        break;
    case TypeSpec::Kind::MemoryBlock:
        if (k == ValueKind::MemoryBlock || k == ValueKind::Nil) return true;
        if (k == ValueKind::String) {   // and a String to a block of its bytes
            const std::string_view b = v.bytes();
            hostsim::MemoryBlock m = rt.host.newMemoryBlock(static_cast<int32_t>(b.size()));
            // An empty view may have a null pointer, which memcpy must not be given even for zero
            // bytes.
            if (!b.empty()) std::memcpy(m.data(), b.data(), b.size());
            v = Val(Value(std::move(m)));
            return true;
        }
        break;
    case TypeSpec::Kind::FolderItem:
    case TypeSpec::Kind::BinaryStream:
    case TypeSpec::Kind::TextInputStream:
    case TypeSpec::Kind::TextOutputStream:
    case TypeSpec::Kind::Encoding:
        // The five types of this group all have a table row, so the lookup cannot give null here.
        if (k == builtinType(t.kind)->value || k == ValueKind::Nil) return true;
        break;
    case TypeSpec::Kind::Object:
        // An array is a reference but not an Object, so it is turned away along with numbers,
        // Booleans and Strings.
        if (isReference(k) && k != ValueKind::Array) return true;
        break;
    case TypeSpec::Kind::Class:
        if (k == ValueKind::Nil) return true;
        if (k == ValueKind::Object && isKindOf(rt.host, rt.host.classOf(v.o()), t.cls)) return true;
        break;
    }
    return false;
}

// v is the function's own copy. A failed convert leaves its kind unchanged, so the message can
// still name what was passed.
Val coerce(Runtime& rt, Val v, const TypeSpec& t) {
    if (!convert(rt, v, t)) rt.fail("type mismatch: expected " + typeName(t) + ", got " + kindName(v, rt.host));
    return v;
}

// Numbers, Booleans and Strings give false even when equal, as they have no identity. Streams and
// arrays are the same only if they are one runner object, while encodings compare by code, so
// separate objects for one encoding match.
bool sameReference(const Val& a, const Val& b) {
    const ValueKind ka = a.kind(), kb = b.kind();
    if (ka != kb) return false;
    switch (ka) {
    case ValueKind::Nil: return true;
    case ValueKind::Object: return a.o() == b.o();
    case ValueKind::MemoryBlock: return a.mb() == b.mb();
    case ValueKind::FolderItem: return a.fi() == b.fi();
    case ValueKind::Stream:
    case ValueKind::TextInput:
    case ValueKind::TextOutput:
    case ValueKind::Array: return a.runnerValue() == b.runnerValue();
    case ValueKind::Encoding: return a.textEncoding().code == b.textEncoding().code;
    default: return false;
    }
}

void Runtime::checkLength(std::size_t n) const {
    if (n > maxStringBytes()) fail("string too long");
}

Val Runtime::str(std::string_view bytes, uint32_t encoding) {
    // No buffer is made for empty text, and the encoding passed in is dropped.
    if (bytes.empty()) return Val(hostsim::String());
    if (hostStrings) return Val(hostStr(bytes, encoding));
    checkLength(bytes.size());
    try {
        auto s = std::make_shared<TextBuffer>();
        s->bytes.assign(bytes);
        s->encoding = encoding;
        return Val(std::shared_ptr<RunnerValue>(std::move(s)));
    } catch (const std::length_error&) {
        fail("string too long");
    }
}

// Unlike str, this makes a runner buffer even while hostStrings is set.
Val Runtime::adoptStr(std::string&& bytes, uint32_t encoding) {
    if (bytes.empty()) return Val(hostsim::String());
    checkLength(bytes.size());
    auto s = std::make_shared<TextBuffer>();
    s->bytes = std::move(bytes);
    s->encoding = encoding;
    return Val(std::shared_ptr<RunnerValue>(std::move(s)));
}

// The length is checked before the host is called, and a refusal by the host becomes a
// RuntimeError at the current line.
hostsim::String Runtime::hostStr(std::string_view bytes, uint32_t encoding) {
    if (bytes.empty()) return hostsim::String();
    checkLength(bytes.size());
    try {
        return host.str(bytes, encoding);
    } catch (const hostsim::CallError& e) {
        fail(e.what());
    } catch (const std::length_error&) {
        fail("string too long");
    }
}

void Runtime::raise(const char* className, const std::string& message) {
    ScriptException ex;
    try {
        hostsim::Object o = host.create(className);
        host.set(o, "Message", Value(hostStr(message, kEncodingUTF8)));
        // The message is read back from the instance, so ex.message is what the host reports for
        // it.
        ex.message = host.exceptionMessage(o);
        ex.exception = Val(Value(std::move(o)));
    } catch (const std::exception& e) {
        // If the host exception cannot be made or filled in, the run ends with a RuntimeError that
        // still carries the class name and message.
        fail(std::string(className) + ": " + message);
    }
    ex.className = className;
    ex.line = line;
    throw ex;
}

// v must be a String. The reference points into v or its buffer, so it must not outlive them.
const hostsim::Value& hostStringValue(Runtime& rt, const Val& v) {
    if (!v.isBuffer()) return v.host();
    TextBuffer& b = v.buffer();
    if (!b.inHost()) {
        // The host string is made before the bytes are freed, so a failure here leaves the buffer
        // intact. Every value sharing the buffer then uses the same host string.
        b.host = Value(rt.hostStr(b.bytes, b.encoding));
        std::string().swap(b.bytes);   // frees them (assigning an empty string keeps the capacity)
    }
    return b.host;
}

// Stricter than convert: a String and a MemoryBlock do not turn into each other here. Nil becomes
// the nil value of the parameter's own type, and for an object only the kind is checked, not its
// class.
Value toHost(Runtime& rt, const Val& v, const TypeRef& t, const std::string* owner, const std::string& member,
             std::size_t i) {
    const ValueKind k = v.kind();
    switch (t.kind) {
    case TypeRef::Kind::Integer:
        if (k == ValueKind::Integer) return Value(v.i());
        if (k == ValueKind::Double) return Value(toInteger(v.d()));
        break;
    case TypeRef::Kind::Double:
        if (k == ValueKind::Double) return Value(v.d());
        if (k == ValueKind::Integer) return Value(static_cast<double>(v.i()));
        break;
    case TypeRef::Kind::Boolean:
        if (k == ValueKind::Boolean) return Value(v.b());
        break;
    case TypeRef::Kind::String:
        if (k == ValueKind::String) return hostStringValue(rt, v);
        if (k == ValueKind::Nil) return Value(hostsim::String());
        break;
    case TypeRef::Kind::MemoryBlock:
        if (k == ValueKind::MemoryBlock) return v.host();
        if (k == ValueKind::Nil) return Value(hostsim::MemoryBlock());
        break;
    case TypeRef::Kind::FolderItem:
        if (k == ValueKind::FolderItem) return v.host();
        if (k == ValueKind::Nil) return Value(hostsim::FolderItem());
        break;
    case TypeRef::Kind::Object:
        if (k == ValueKind::Object) return v.host();
        if (k == ValueKind::Nil) return Value(hostsim::Object());
        break;
    case TypeRef::Kind::Void: break;
    }
    // Reached by every mismatch and by Void; failArgument throws, so no value needs returning.
    failArgument(rt, owner ? owner->c_str() : nullptr, member, i, t.name, v);
}

// Str's form of a Double: seven significant digits, trailing zeros left
// out; below 1 at most seven decimal places, so 0.001234567 is 0.0012346;
// below 0.00001 and from 10,000,000 on, scientific notation, 1.234568e+7.
std::string formatDouble(double d) {
    if (std::isnan(d)) return "NAN";
    if (std::isinf(d)) return d < 0 ? "-INF" : "INF";
    // Negative zero also compares equal to 0, so it never shows as "-0".
    if (d == 0) return "0";
    char buf[400];
    // Rounding comes before the choice of notation: 9999999.6 becomes 1.000000e+07, so its
    // exponent is 7 and the result is "1e+7".
    std::snprintf(buf, sizeof buf, "%.6e", d);   // the digits once rounded to seven
    const char* e = std::strchr(buf, 'e');
    const int exponent = std::atoi(e + 1);
    auto trimmed = [](std::string s) {
        // Without a point the zeros are part of the number: 1200000 must not shrink to 12.
        if (s.find('.') == std::string::npos) return s;
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
        return s;
    };
    // The exponent is written again without printf's padding, so 0.0000015 gives "1.5e-6" rather
    // than "1.5e-06".
    if (exponent < -5 || exponent >= 7)
        return trimmed(std::string(buf, static_cast<std::size_t>(e - buf))) + (exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(exponent));
    // 6 - exponent decimals leave seven significant digits: 123.456 has exponent 2, prints as
    // "123.4560" and is trimmed to "123.456".
    std::snprintf(buf, sizeof buf, "%.*f", exponent < 0 ? 7 : 6 - exponent, d);
    return trimmed(buf);
}

}  // namespace rbscript

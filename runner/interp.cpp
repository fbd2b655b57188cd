// The compiler from the syntax tree to a tree of executable nodes, and the
// nodes themselves. Names are resolved once, here: a variable becomes a
// slot in its function's frame, a call of a plugin function holds its
// MethodInfo, and a member access caches the member it found for the class
// it last saw, so a loop that calls the same method again pays for the
// lookup once.
#include "interp.h"

#include "builtins.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace rbscript {

using hostsim::ClassInfo;
using hostsim::ConstantInfo;
using hostsim::MethodInfo;
using hostsim::PropertyInfo;
using hostsim::TypeRef;
using hostsim::Value;

// ---- Values ---------------------------------------------------------------------

int32_t toInteger(double d) {
    // NaN and the infinities become 0, because fmod of an infinity is NaN and casting NaN to an
    // integer type is undefined.
    if (!std::isfinite(d)) return 0;
    // The fraction is cut toward zero, then the value is reduced modulo 2^32. 3000000000.0 passes
    // unchanged and its bits read as -1294967296. -1.5 becomes -1, is lifted to 4294967295 and
    // comes out as -1 again. After the lift the value fits a uint32_t, which the cast needs.
    double m = std::fmod(std::trunc(d), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(m));
}

std::string kindName(const Val& v, const hostsim::Host& host) {
    switch (v.kind()) {
    case VK::Nil: return "Nil";
    case VK::Integer: return "Integer";
    case VK::Boolean: return "Boolean";
    case VK::Double: return "Double";
    case VK::String: return "String";
    case VK::MemoryBlock: return "MemoryBlock";
    case VK::FolderItem: return "FolderItem";
    case VK::Stream: return "BinaryStream";
    case VK::Object: {
        // An instance is named by its own class, so messages say what the value really is. When
        // the host finds no class for it, the plain word Object stands in.
        const ClassInfo* c = host.classOf(v.o());
        return c ? c->name : "Object";
    }
    }
    return "?";
}

std::string typeName(const TypeSpec& t) {
    // A name set by the compiler wins, so messages show a class under its host name and other
    // types as the script wrote them. The switch serves only specs built without a name.
    if (!t.name.empty()) return t.name;
    switch (t.k) {
    case TypeSpec::K::Void: return "nothing";
    case TypeSpec::K::Integer: return "Integer";
    case TypeSpec::K::Double: return "Double";
    case TypeSpec::K::Boolean: return "Boolean";
    case TypeSpec::K::String: return "String";
    case TypeSpec::K::MemoryBlock: return "MemoryBlock";
    case TypeSpec::K::FolderItem: return "FolderItem";
    case TypeSpec::K::BinaryStream: return "BinaryStream";
    case TypeSpec::K::Object: return "Object";
    case TypeSpec::K::Class: return t.cls ? t.cls->name : "Object";
    }
    return "?";
}

// Walks up the chain of superclasses by name and compares ClassInfo pointers, so both arguments
// must come from the same host. The guard stops after 64 classes, which ends the walk even if the
// chain loops. A null cls or a null of gives false.
bool isKindOf(const hostsim::Host& host, const ClassInfo* cls, const ClassInfo* of) {
    for (int guard = 0; cls != nullptr && guard < 64; ++guard) {
        if (cls == of) return true;
        if (cls->superName.empty()) return false;
        cls = host.findClass(cls->superName);
    }
    return false;
}

// What a variable holds before anything is assigned, and what a Function yields when its body runs
// off the end. Every type other than the four plain ones starts as Nil.
Val defaultValue(const TypeSpec& t) {
    switch (t.k) {
    case TypeSpec::K::Integer: return Val(int32_t{0});
    case TypeSpec::K::Double: return Val(0.0);
    case TypeSpec::K::Boolean: return Val(false);
    case TypeSpec::K::String: return Val(hostsim::String());
    default: return Val();
    }
}

// The gate for values entering a typed slot: Dim, assignment, script arguments, parameter defaults
// and Return go through it. Code that later reads a slot as its declared type, such as the For
// counter, relies on that. The only conversions are between Integer and Double; other values pass
// unchanged or fail.
Val coerce(Runtime& rt, Val v, const TypeSpec& t) {
    const VK k = v.kind();
    switch (t.k) {
    case TypeSpec::K::Void: return v;
    case TypeSpec::K::Integer:
        if (k == VK::Integer) return v;
        // A Double is narrowed by truncating and wrapping, not by rounding: 2.9 becomes 2 and
        // 4294967297.0 becomes 1.
        if (k == VK::Double) return Val(toInteger(v.d()));
        break;
    case TypeSpec::K::Double:
        if (k == VK::Double) return v;
        if (k == VK::Integer) return Val(static_cast<double>(v.i()));
        break;
    case TypeSpec::K::Boolean:
        if (k == VK::Boolean) return v;
        break;
    case TypeSpec::K::String:
        if (k == VK::String) return v;
        break;
    case TypeSpec::K::MemoryBlock:
        if (k == VK::MemoryBlock || k == VK::Nil) return v;
        break;
    case TypeSpec::K::FolderItem:
        if (k == VK::FolderItem || k == VK::Nil) return v;
        break;
    case TypeSpec::K::BinaryStream:
        if (k == VK::Stream || k == VK::Nil) return v;
        break;
    case TypeSpec::K::Object:
        // The general Object type takes every reference kind, but not numbers, Booleans or
        // strings: there is no boxing.
        if (k == VK::Object || k == VK::MemoryBlock || k == VK::FolderItem || k == VK::Stream || k == VK::Nil)
            return v;
        break;
    case TypeSpec::K::Class:
        if (k == VK::Nil) return v;
        // The instance may belong to a subclass of the declared class. The class is asked of the
        // host at this moment, so an instance with no class to be found is refused.
        if (k == VK::Object && isKindOf(rt.host, rt.host.classOf(v.o()), t.cls)) return v;
        break;
    }
    rt.fail("type mismatch: expected " + typeName(t) + ", got " + kindName(v, rt.host));
}

Val Runtime::str(std::string_view bytes, uint32_t encoding) {
    // Empty text takes a shortcut to a default String, so the requested encoding is not applied to
    // it.
    if (bytes.empty()) return Val(hostsim::String());
    // The size is checked before the host is asked, so an oversized result fails with a script
    // message instead of an attempted allocation. The handlers below turn the remaining creation
    // errors into the same kind of failure.
    if (bytes.size() > maxStringBytes()) fail("string too long");
    try {
        return Val(host.str(bytes, encoding));
    } catch (const hostsim::CallError& e) {
        fail(e.what());
    } catch (const std::length_error&) {
        fail("string too long");
    } catch (const std::bad_alloc&) {
        fail("out of memory");
    }
}

// Builds a real host exception object, so a script's Catch can match it by class and read its
// Message. The text is read back from the object, which keeps ex.message and the object in
// agreement.
void Runtime::raise(const char* className, const std::string& message) {
    ScriptException ex;
    try {
        hostsim::Object o = host.create(className);
        host.set(o, "Message", Value(str(message, kEncodingUTF8).s()));
        ex.message = host.exceptionMessage(o);
        ex.exception = Val(Value(std::move(o)));
    } catch (const std::exception& e) {
        // If the exception object itself cannot be made, the run fails with the class name and the
        // message joined, so the original cause is still reported.
        fail(std::string(className) + ": " + message);
    }
    // The throw sits outside the try above, so the handler that reports a failed creation cannot
    // swallow the exception itself.
    ex.className = className;
    ex.line = line;
    throw ex;
}

// ---- Executable nodes -------------------------------------------------------------

namespace {

// How a statement ended. Anything but Normal makes the enclosing blocks stop and hand the value
// upward until a loop of the matching kind, or the script call for Return, absorbs it. Script
// exceptions do not use this; they travel as C++ exceptions.
enum class Flow { Normal, ExitFor, ExitWhile, ExitDo, Return };

// An executable expression. Nodes are built once by the compiler and evaluated many times, so
// per-run state belongs in the Runtime, not here; the member cache is the exception.
struct Node {
    int line = 0;
    virtual ~Node() = default;
    virtual Val eval(Runtime& rt) = 0;
    // Run as a statement: the value, if any, is dropped.
    virtual void run(Runtime& rt) { eval(rt); }
};
using NodeP = std::unique_ptr<Node>;

// An executable statement. Its line is copied to the Runtime by runBlock before exec, which is how
// errors and exceptions raised deep inside an expression find their line.
struct SNode {
    int line = 0;
    virtual ~SNode() = default;
    virtual Flow exec(Runtime& rt) = 0;
};
using SNodeP = std::unique_ptr<SNode>;
using Code = std::vector<SNodeP>;

// Runs statements in order until one ends with something other than Normal. On return rt.line is
// still that of the last statement run inside, so a loop has to put its own line back before it
// evaluates its condition again.
Flow runBlock(Runtime& rt, const Code& code) {
    for (const SNodeP& s : code) {
        rt.line = s->line;
        const Flow f = s->exec(rt);
        if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
}

// Runs a call into the host: a raised exception becomes the script's, a
// refused call ends the run with the host's account of it.
template <typename F>
auto guarded(Runtime& rt, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (hostsim::RaisedException& e) {
        ScriptException ex;
        ex.className = e.className;
        ex.message = std::move(e.message);
        ex.exception = Val(Value(std::move(e.exception)));
        ex.line = rt.line;
        throw ex;
    } catch (const hostsim::CallError& e) {
        rt.fail(e.what());
    } catch (const std::bad_alloc&) {
        rt.fail("out of memory");
    }
}

// A script value as a plugin parameter of type t.
Value toHost(Runtime& rt, Val v, const TypeRef& t, const std::string& what, const std::string& param) {
    const VK k = v.kind();
    switch (t.kind) {
    case TypeRef::Kind::Integer:
        if (k == VK::Integer) return std::move(v.host());
        if (k == VK::Double) return Value(toInteger(v.d()));
        break;
    case TypeRef::Kind::Double:
        if (k == VK::Double) return std::move(v.host());
        if (k == VK::Integer) return Value(static_cast<double>(v.i()));
        break;
    case TypeRef::Kind::Boolean:
        if (k == VK::Boolean) return std::move(v.host());
        break;
    case TypeRef::Kind::String:
        if (k == VK::String) return std::move(v.host());
        if (k == VK::Nil) return Value(hostsim::String());
        break;
    case TypeRef::Kind::MemoryBlock:
        if (k == VK::MemoryBlock) return std::move(v.host());
        if (k == VK::Nil) return Value(hostsim::MemoryBlock());
        break;
    case TypeRef::Kind::FolderItem:
        if (k == VK::FolderItem) return std::move(v.host());
        if (k == VK::Nil) return Value(hostsim::FolderItem());
        break;
    case TypeRef::Kind::Object:
        // Only the kind is checked, not the class: any instance passes, whatever class the
        // parameter names. MemoryBlock, FolderItem and stream values are refused here, although a
        // script variable of type Object may hold them.
        if (k == VK::Object) return std::move(v.host());
        if (k == VK::Nil) return Value(hostsim::Object());
        break;
    case TypeRef::Kind::Void: break;
    }
    rt.fail("type mismatch: " + what + ": '" + param + "' expects " + t.name + ", got " + kindName(v, rt.host));
}

// Evaluates arguments left to right and converts each to its parameter's type before the next one
// runs. Too many arguments fail before anything is evaluated. Too few are allowed, and the list
// then simply stays shorter than the parameter list.
std::vector<Value> hostArgs(Runtime& rt, const std::vector<NodeP>& args, const MethodInfo& m,
                            const std::string& what) {
    std::vector<Value> out;
    out.reserve(args.size());
    const auto& params = m.decl.params;
    if (args.size() > params.size())
        rt.fail(what + " takes " + std::to_string(params.size()) + " argument(s), " +
                std::to_string(args.size()) + " given");
    for (std::size_t i = 0; i < args.size(); ++i)
        out.push_back(toHost(rt, args[i]->eval(rt), params[i].type, what, params[i].name));
    return out;
}

// Conditions are strictly Boolean: 0, 1, Nil and strings are refused, so nothing is treated as
// true by its value.
bool condition(Runtime& rt, Node& n) {
    const Val c = n.eval(rt);
    if (c.kind() != VK::Boolean)
        rt.fail("type mismatch: a condition must be Boolean, got " + kindName(c, rt.host));
    return c.b();
}

// ---- expressions ----

struct ConstNode : Node {
    explicit ConstNode(Val v) : value(std::move(v)) {}
    Val value;
    Val eval(Runtime&) override { return value; }
};

struct LocalNode : Node {
    explicit LocalNode(int s) : slot(s) {}
    int slot;
    // Reads through rt.slots, which points at the frame of the call now running. The same node
    // therefore serves every level of a recursion. The result is a copy, so later assignments to
    // the variable do not change it.
    Val eval(Runtime& rt) override { return rt.slots[slot]; }
};

bool isNumber(VK k) { return k == VK::Integer || k == VK::Double; }
// Needs a value for which isNumber holds: anything that is not an Integer is read as a Double. The
// same goes for integerOf below.
double number(const Val& v) { return v.kind() == VK::Integer ? static_cast<double>(v.i()) : v.d(); }
int32_t integerOf(const Val& v) { return v.kind() == VK::Integer ? v.i() : toInteger(v.d()); }
// Keeps the low 32 bits of a result computed in 64 bits, going through unsigned types so that no
// signed overflow occurs. 2147483647 + 1 gives 2147483648, which comes back as -2147483648.
int32_t wrap(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))); }
// Nil counts as a reference, so it can be compared with any object by =, <> and Is.
bool isReference(VK k) {
    return k == VK::Nil || k == VK::Object || k == VK::MemoryBlock || k == VK::FolderItem || k == VK::Stream;
}

// Identity, not content: two handles are the same only if they are of one kind and compare equal
// as handles. Different kinds give false, so Nil matches only Nil.
bool sameReference(const Val& a, const Val& b) {
    const VK ka = a.kind(), kb = b.kind();
    if (ka != kb) return false;
    switch (ka) {
    case VK::Nil: return true;
    case VK::Object: return a.o() == b.o();
    case VK::MemoryBlock: return a.mb() == b.mb();
    case VK::FolderItem: return a.fi() == b.fi();
    case VK::Stream: return a.stream() == b.stream();
    default: return false;
    }
}

const char* opText(BinOp op) {
    switch (op) {
    case BinOp::Add: return "+";
    case BinOp::Sub: return "-";
    case BinOp::Mul: return "*";
    case BinOp::Div: return "/";
    case BinOp::IntDiv: return "\\";
    case BinOp::Mod: return "Mod";
    case BinOp::Eq: return "=";
    case BinOp::Ne: return "<>";
    case BinOp::Lt: return "<";
    case BinOp::Gt: return ">";
    case BinOp::Le: return "<=";
    case BinOp::Ge: return ">=";
    case BinOp::And: return "And";
    case BinOp::Or: return "Or";
    case BinOp::Xor: return "Xor";
    case BinOp::Is: return "Is";
    }
    return "?";
}

// Shared failure for operands that do not fit an operator. It names both kinds around the operator
// text, for example "Integer + String", which is why opText has to know each operator.
[[noreturn]] void mismatch(Runtime& rt, BinOp op, const Val& a, const Val& b) {
    rt.fail(std::string("type mismatch: ") + kindName(a, rt.host) + " " + opText(op) + " " +
            kindName(b, rt.host));
}

// Both values must be strings. When one side is empty the other is returned as it is, with its own
// encoding and without a copy of its bytes, so an empty string does not force the result to
// binary.
Val concat(Runtime& rt, const Val& a, const Val& b) {
    const std::string_view x = a.s().bytes(), y = b.s().bytes();
    if (x.empty()) return b;
    if (y.empty()) return a;
    // The tag of the parts when they agree; bytes of mixed encodings are
    // just bytes.
    const uint32_t tag = a.s().encoding() == b.s().encoding() ? a.s().encoding() : RB_ENCODING_BINARY;
    // The joined size is checked before reserve, so two large strings fail with a message rather
    // than by building the result first.
    if (x.size() + y.size() > maxStringBytes()) rt.fail("string too long");
    std::string joined;
    joined.reserve(x.size() + y.size());
    joined.append(x).append(y);
    return rt.str(joined, tag);
}

// Reduces ordered operands to -1, 0 or 1 in c and lets the final switch read that for the
// operator. Kinds without an order answer = and <> directly and refuse the rest. Strings and
// numbers do not mix.
bool compare(Runtime& rt, BinOp op, const Val& a, const Val& b) {
    const VK ka = a.kind(), kb = b.kind();
    int c = 0;
    if (isNumber(ka) && isNumber(kb)) {
        if (ka == VK::Integer && kb == VK::Integer) {
            c = a.i() < b.i() ? -1 : (a.i() > b.i() ? 1 : 0);
        } else {
            const double x = number(a), y = number(b);
            // NaN is unordered, so only <> is true. Without this exit both tests below would be
            // false, c would be 0, and NaN would count as equal to everything.
            if (std::isnan(x) || std::isnan(y)) return op == BinOp::Ne;
            c = x < y ? -1 : (x > y ? 1 : 0);
        }
    } else if (ka == VK::String && kb == VK::String) {
        const std::string_view x = a.s().bytes(), y = b.s().bytes();
        // The order is by bytes, so case matters and the encoding tags are ignored: "Z" comes
        // before "a", and "ab" before "abc".
        const int r = x.compare(y);   // bytes as unsigned chars
        c = r < 0 ? -1 : (r > 0 ? 1 : 0);
    } else if ((ka == VK::Boolean && kb == VK::Boolean) || (isReference(ka) && isReference(kb))) {
        const bool same = ka == VK::Boolean ? a.b() == b.b() : sameReference(a, b);
        if (op == BinOp::Eq) return same;
        if (op == BinOp::Ne) return !same;
        mismatch(rt, op, a, b);
    } else {
        mismatch(rt, op, a, b);
    }
    switch (op) {
    case BinOp::Eq: return c == 0;
    case BinOp::Ne: return c != 0;
    case BinOp::Lt: return c < 0;
    case BinOp::Gt: return c > 0;
    case BinOp::Le: return c <= 0;
    case BinOp::Ge: return c >= 0;
    default: return false;
    }
}

// Operators that need both sides. Both operands are evaluated, left first, before any type check,
// so their side effects happen even if the operation then fails.
struct BinaryNode : Node {
    BinOp op = BinOp::Add;
    NodeP a, b;
    Val eval(Runtime& rt) override {
        const Val x = a->eval(rt);
        const Val y = b->eval(rt);
        const VK kx = x.kind(), ky = y.kind();
        const bool ints = kx == VK::Integer && ky == VK::Integer;
        const bool nums = isNumber(kx) && isNumber(ky);
        switch (op) {
        case BinOp::Add:
            // The Integer case has to come before the general number case, because isNumber holds
            // for Integers too and the result would otherwise turn into a Double. Sub and Mul keep
            // the same order.
            if (ints) return Val(wrap(int64_t{x.i()} + y.i()));
            if (kx == VK::String && ky == VK::String) return concat(rt, x, y);
            if (nums) return Val(number(x) + number(y));
            break;
        case BinOp::Sub:
            if (ints) return Val(wrap(int64_t{x.i()} - y.i()));
            if (nums) return Val(number(x) - number(y));
            break;
        case BinOp::Mul:
            if (ints) return Val(wrap(int64_t{x.i()} * y.i()));
            if (nums) return Val(number(x) * number(y));
            break;
        case BinOp::Div:
            // This operator gives a Double even for two Integers: 7 / 2 is 3.5. Division by zero
            // is not an error here and follows floating point rules, so 1 / 0 is infinity.
            if (nums) return Val(number(x) / number(y));
            break;
        case BinOp::IntDiv:
        case BinOp::Mod:
            if (nums) {
                const int32_t p = integerOf(x), q = integerOf(y);
                if (q == 0) rt.fail(op == BinOp::Mod ? "Mod by zero" : "integer division by zero");
                if (p == INT32_MIN && q == -1) return Val(op == BinOp::Mod ? int32_t{0} : INT32_MIN);
                return Val(op == BinOp::Mod ? p % q : p / q);
            }
            break;
        case BinOp::Xor:
            if (kx == VK::Boolean && ky == VK::Boolean) return Val(x.b() != y.b());
            if (ints) return Val(x.i() ^ y.i());
            break;
        case BinOp::Is:
            if (isReference(kx) && isReference(ky)) return Val(sameReference(x, y));
            break;
        case BinOp::And:
        // The compiler turns these two into AndOrNode, because this node has already evaluated
        // both sides and could not short-circuit. One arriving here ends as a mismatch.
        case BinOp::Or: break;   // AndOrNode
        default: return Val(compare(rt, op, x, y));
        }
        mismatch(rt, op, x, y);
    }
};

// And and Or: short-circuit on Booleans, bitwise on Integers.
struct AndOrNode : Node {
    bool isAnd = true;
    NodeP a, b;
    Val eval(Runtime& rt) override {
        const Val x = a->eval(rt);
        if (x.kind() == VK::Boolean) {
            // False And, or True Or, is decided by the left side. The right side is then neither
            // evaluated nor checked for its type.
            if (isAnd ? !x.b() : x.b()) return x;
            const Val y = b->eval(rt);
            // With the left side undecided, the result is simply the right side: True And y is y,
            // and False Or y is y.
            if (y.kind() == VK::Boolean) return y;
            mismatch(rt, isAnd ? BinOp::And : BinOp::Or, x, y);
        }
        // Integers need both sides, so there is no short circuit: 6 And 3 is 2, 6 Or 3 is 7. A
        // Boolean paired with an Integer is refused in either order.
        const Val y = b->eval(rt);
        if (x.kind() == VK::Integer && y.kind() == VK::Integer)
            return Val(isAnd ? (x.i() & y.i()) : (x.i() | y.i()));
        mismatch(rt, isAnd ? BinOp::And : BinOp::Or, x, y);
    }
};

struct UnaryNode : Node {
    UnOp op = UnOp::Neg;
    NodeP a;
    Val eval(Runtime& rt) override {
        const Val x = a->eval(rt);
        if (op == UnOp::Neg) {
            // Negation goes through 64 bits because -(-2147483648) does not fit an Integer; it
            // wraps back to -2147483648.
            if (x.kind() == VK::Integer) return Val(wrap(-int64_t{x.i()}));
            if (x.kind() == VK::Double) return Val(-x.d());
            rt.fail("type mismatch: - " + kindName(x, rt.host));
        }
        if (x.kind() == VK::Boolean) return Val(!x.b());
        // Not on an Integer flips all its bits: Not 5 is -6.
        if (x.kind() == VK::Integer) return Val(~x.i());
        rt.fail("type mismatch: Not " + kindName(x, rt.host));
    }
};

// Guards a script call: the caller's frame and line come back however the
// call ends.
struct FrameGuard {
    // Saves the caller's slots and line, then switches to the new frame. It must be created only
    // after the arguments have been evaluated, since these still read the caller's variables.
    FrameGuard(Runtime& rt, Val* slots) : rt_(rt), slots_(rt.slots), line_(rt.line) {
        rt.slots = slots;
        ++rt.depth;
    }
    // Runs on return and on unwinding alike. When a TryNode in the caller catches an exception
    // from the callee, rt.slots already points at the caller's frame again, so the Catch variable
    // lands in the right place.
    ~FrameGuard() {
        rt_.slots = slots_;
        rt_.line = line_;
        --rt_.depth;
    }
    Runtime& rt_;
    Val* slots_;
    int line_;
};

}  // namespace

// A script function as the call nodes see it. The signature is filled in before any body is
// compiled; slots and body follow later. Call nodes keep a plain pointer to it, so it must stay at
// one address for the life of the program.
struct FuncInfo {
    std::string name;
    bool isFunction = false;
    std::vector<TypeSpec> paramTypes;
    // Runs parallel to paramTypes: an empty entry means the argument is required. Values are
    // already converted to the parameter's type.
    std::vector<std::optional<Val>> defaults;
    // The number of leading parameters without a default. Since defaults may only be followed by
    // defaults, each index from here on has a value in defaults.
    std::size_t required = 0;
    TypeSpec result;
    // Size of the frame: the parameters come first, in order, then each variable declared anywhere
    // in the body.
    int slots = 0;
    Code body;
};

// Everything that outlives compilation. Functions are held by pointer, so growing the vector does
// not move a FuncInfo that call nodes already refer to.
struct CompiledProgram {
    std::vector<std::unique_ptr<FuncInfo>> functions;
    Code main;
    int mainSlots = 0;
};

namespace {

constexpr int kMaxCallDepth = 10000;

struct ScriptCallNode : Node {
    FuncInfo* fn = nullptr;
    std::vector<NodeP> args;
    Val eval(Runtime& rt) override {
        // Two limits guard recursion: a count of script calls, and the native stack in use, since
        // one script call may nest many C++ calls when its expressions are deep. Testing before
        // the frame is built makes it an ordinary script failure instead of a crash.
        if (rt.depth >= kMaxCallDepth || stackUsed(rt) > rt.stackLimit)
            rt.fail("calls nested too deeply (stack overflow) in " + fn->name);
        // The size is read at the time of the call, not when the call was compiled. A recursive or
        // forward call is compiled before the callee's slot count is known.
        std::vector<Val> frame(static_cast<std::size_t>(fn->slots));
        // Arguments run while rt.slots is still the caller's frame, and the results go into the
        // new one. Parameter i is slot i because the compiler declares the parameters first.
        for (std::size_t i = 0; i < args.size(); ++i) frame[i] = coerce(rt, args[i]->eval(rt), fn->paramTypes[i]);
        // Fills in omitted arguments. With three parameters, one of them required, a call with two
        // arguments sets slots 0 and 1 here above and copies default 2. The arity check at compile
        // time guarantees that the optional is not empty.
        for (std::size_t i = args.size(); i < fn->paramTypes.size(); ++i) frame[i] = *fn->defaults[i];
        // Declared after frame, so it is destroyed first: rt.slots leaves the frame before its
        // memory is freed.
        FrameGuard guard(rt, frame.data());
        const Flow f = runBlock(rt, fn->body);
        if (!fn->isFunction) return Val();
        if (f == Flow::Return) {
            // ReturnNode leaves the value in rt.ret, and it is taken out and cleared at once.
            // Otherwise the Runtime would hold on to an object after the script had let go of it.
            Val r = std::move(rt.ret);
            rt.ret = Val();
            return r;
        }
        // The body ran to its end without Return, so the result is the default of the declared
        // type: 0 for Integer, Nil for a class.
        return defaultValue(fn->result);
    }
    // Distance in bytes from the address noted by Script::run to the current C++ frame. It assumes
    // a stack that grows toward lower addresses and gives 0 if the base is not above the present
    // frame.
    static std::size_t stackUsed(const Runtime& rt) {
        const char* here = static_cast<const char*>(__builtin_frame_address(0));
        return rt.stackBase > here ? static_cast<std::size_t>(rt.stackBase - here) : 0;
    }
};

struct BuiltinCallNode : Node {
    Builtin id = Builtin::Print;
    std::vector<NodeP> args;
    Val eval(Runtime& rt) override {
        std::vector<Val> values;
        values.reserve(args.size());
        for (const NodeP& a : args) values.push_back(a->eval(rt));
        return callBuiltin(rt, id, values);
    }
};

struct GlobalCallNode : Node {
    const MethodInfo* method = nullptr;
    std::vector<NodeP> args;
    Val eval(Runtime& rt) override {
        std::vector<Value> values = hostArgs(rt, args, *method, method->decl.name);
        return guarded(rt, [&] { return Val(rt.host.call(*method, values)); });
    }
};

// What a member name means in one class: found once per class seen.
struct MemberCache {
    const ClassInfo* cls = nullptr;
    const MethodInfo* method = nullptr;
    const PropertyInfo* property = nullptr;
    const ConstantInfo* constant = nullptr;

    void resolve(const ClassInfo* c, const std::string& name) {
        cls = c;
        // Properties hide methods, and methods hide constants, of the same name. The compile-time
        // check for declared variables tests properties before methods too, and must stay in step
        // with this order.
        property = c->findProperty(name);
        method = property ? nullptr : c->findMethod(name);
        constant = (property || method) ? nullptr : c->findConstant(name);
    }
};

// Reads or calls base.name. What the base holds is known only when the line runs, so the compiler
// stores what the name means for each built-in kind, and for objects the cache is asked.
struct MemberNode : Node {
    NodeP base;
    std::string name;
    std::vector<NodeP> args;
    Member mbMember = Member::None, fiMember = Member::None, bsMember = Member::None;
    MemberCache cache;

    // eval and run differ only in whether the value is wanted. The flag lets a method without a
    // result be called as a statement but refused inside an expression.
    Val eval(Runtime& rt) override { return access(rt, false); }
    void run(Runtime& rt) override { access(rt, true); }

    Val access(Runtime& rt, bool statement) {
        // The base is evaluated before the arguments and kept in b for the whole call. An argument
        // that assigns something else to the same variable does not change which object is being
        // used.
        const Val b = base->eval(rt);
        switch (b.kind()) {
        case VK::Object: return objectMember(rt, b.o(), statement);
        case VK::MemoryBlock: return builtin(rt, b, mbMember, statement);
        case VK::FolderItem: return builtin(rt, b, fiMember, statement);
        case VK::Stream: return builtin(rt, b, bsMember, statement);
        // Nil is a script exception that Catch can handle, whereas a member on a number or a
        // string is a type error that ends in fail.
        case VK::Nil: rt.raise("NilObjectException", "Nil object: cannot reach ." + name);
        default: rt.fail(kindName(b, rt.host) + " has no member " + name);
        }
    }

    Val builtin(Runtime& rt, const Val& b, Member m, bool statement) {
        if (m == Member::None) rt.fail(kindName(b, rt.host) + " has no member " + name);
        std::vector<Val> values;
        values.reserve(args.size());
        for (const NodeP& a : args) values.push_back(a->eval(rt));
        return getMember(rt, b, m, name, values, statement);
    }

    Val objectMember(Runtime& rt, const hostsim::Object& o, bool statement) {
        // The class is asked for on each access, both to choose the cache entry and to notice an
        // instance the host no longer knows.
        const ClassInfo* cls = rt.host.classOf(o);
        if (cls == nullptr) rt.fail("the instance is no longer alive: cannot reach ." + name);
        if (cls != cache.cls) cache.resolve(cls, name);
        if (cache.property) {
            if (!args.empty()) rt.fail(cls->name + "." + cache.property->name + " is a property: it takes no arguments");
            return guarded(rt, [&] { return Val(rt.host.get(o, *cache.property)); });
        }
        if (cache.method) {
            // Bound before the arguments run. An argument may call a script function that comes
            // back to this same node with another class and refills the cache; m still refers to
            // the method chosen here.
            const MethodInfo& m = *cache.method;
            const std::string what = cls->name + "." + m.decl.name;
            // The compiler reports this earlier for variables with a declared class; here it
            // covers bases whose class is known only at run time, such as a call result.
            if (!statement && m.decl.result.kind == TypeRef::Kind::Void)
                rt.fail(what + " does not return a value");
            std::vector<Value> values = hostArgs(rt, args, m, what);
            return guarded(rt, [&] { return Val(rt.host.invoke(o, m, values)); });
        }
        if (cache.constant) {
            if (!args.empty()) rt.fail(cls->name + "." + cache.constant->name + " is a constant: it takes no arguments");
            return Val(cache.constant->value);
        }
        rt.fail(cls->name + " has no member " + name);
    }
};

// Creates an instance of a host class. The arguments are used only when the class has a
// Constructor; the compiler rejects arguments for a class without one, so none are dropped
// silently.
struct NewObjectNode : Node {
    const ClassInfo* cls = nullptr;
    const MethodInfo* ctor = nullptr;
    std::vector<NodeP> args;
    Val eval(Runtime& rt) override {
        std::vector<Value> values;
        if (ctor) values = hostArgs(rt, args, *ctor, cls->name + ".Constructor");
        return guarded(rt, [&] { return Val(Value(rt.host.create(cls->name, std::move(values)))); });
    }
};

struct NewMemoryBlockNode : Node {
    NodeP size;
    Val eval(Runtime& rt) override {
        const Val n = size->eval(rt);
        if (!isNumber(n.kind())) rt.fail("type mismatch: MemoryBlock size must be a number, got " + kindName(n, rt.host));
        const int32_t bytes = integerOf(n);
        // A negative size raises an exception the script can catch. The size was cut to an Integer
        // first, so -0.5 counts as 0 and is accepted, while 3000000000.0 wraps to a negative
        // number and is refused.
        if (bytes < 0) rt.raise("OutOfBoundsException", "MemoryBlock size " + std::to_string(bytes) + " is negative");
        try {
            return Val(Value(rt.host.newMemoryBlock(bytes)));
        } catch (const std::bad_alloc&) {
            // Running out of memory is an exception the script can handle here, unlike in guarded,
            // where it ends in fail: a large size is the script's own request.
            rt.raise("OutOfMemoryException", "cannot allocate a MemoryBlock of " + std::to_string(bytes) + " bytes");
        }
    }
};

// ---- statements ----

struct DimNode : SNode {
    struct Item {
        // Either init holds an expression to evaluate, or it is null and initial holds the type's
        // default, worked out once at compile time.
        int slot;
        TypeSpec type;
        NodeP init;
        Val initial;
    };
    std::vector<Item> items;
    Flow exec(Runtime& rt) override {
        // The slot is written each time the statement runs, so a Dim inside a loop starts afresh
        // on every pass. Items are done in order, so a later initialiser can use an earlier
        // variable of the same Dim.
        for (Item& it : items) rt.slots[it.slot] = it.init ? coerce(rt, it.init->eval(rt), it.type) : it.initial;
        return Flow::Normal;
    }
};

struct AssignLocalNode : SNode {
    int slot = 0;
    TypeSpec type;
    NodeP value;
    Flow exec(Runtime& rt) override {
        // Converting on every assignment keeps a slot at its declared type: 2.7 stored in an
        // Integer variable becomes 2.
        rt.slots[slot] = coerce(rt, value->eval(rt), type);
        return Flow::Normal;
    }
};

// Assignment to base.name. The base is evaluated first. For an object only a property will do; for
// the built-in kinds setMember decides, and index arguments are allowed there.
struct AssignMemberNode : SNode {
    NodeP base;
    std::string name;
    std::vector<NodeP> args;
    NodeP value;
    Member mbMember = Member::None, fiMember = Member::None, bsMember = Member::None;
    MemberCache cache;

    Flow exec(Runtime& rt) override {
        const Val b = base->eval(rt);
        const VK k = b.kind();
        if (k == VK::Object) {
            const hostsim::Object& o = b.o();
            const ClassInfo* cls = rt.host.classOf(o);
            if (cls == nullptr) rt.fail("the instance is no longer alive: cannot reach ." + name);
            if (cls != cache.cls) cache.resolve(cls, name);
            if (!cache.property) {
                // A method or constant of that name gets its own message, so the script's author
                // learns that the name exists but is not assignable.
                if (cache.method || cache.constant) rt.fail("cannot assign to " + cls->name + "." + name);
                rt.fail(cls->name + " has no member " + name);
            }
            if (!args.empty()) rt.fail(cls->name + "." + name + " is a property: it takes no arguments");
            Value v = toHost(rt, value->eval(rt), cache.property->type, cls->name + "." + cache.property->name,
                             "value");
            guarded(rt, [&] { rt.host.set(o, *cache.property, v); });
            return Flow::Normal;
        }
        if (k == VK::Nil) rt.raise("NilObjectException", "Nil object: cannot assign to ." + name);
        const Member m = k == VK::MemoryBlock ? mbMember : k == VK::FolderItem ? fiMember : k == VK::Stream ? bsMember
                                                                                                 : Member::None;
        if (m == Member::None) rt.fail(kindName(b, rt.host) + " has no member " + name);
        std::vector<Val> values;
        values.reserve(args.size());
        // The order for built-in kinds is base, index arguments, then the new value, so side
        // effects happen from left to right as written.
        for (const NodeP& a : args) values.push_back(a->eval(rt));
        setMember(rt, b, m, name, values, value->eval(rt));
        return Flow::Normal;
    }
};

struct ExprStmtNode : SNode {
    NodeP expr;
    Flow exec(Runtime& rt) override {
        expr->run(rt);
        return Flow::Normal;
    }
};

struct IfNode : SNode {
    // conds and blocks run in parallel: blocks[i] belongs to conds[i]. Conditions are tried in
    // order and the ones after the first true one are not evaluated. Without an Else, elseBlock is
    // empty and running it does nothing.
    std::vector<NodeP> conds;
    std::vector<Code> blocks;
    Code elseBlock;
    Flow exec(Runtime& rt) override {
        for (std::size_t i = 0; i < conds.size(); ++i) {
            if (condition(rt, *conds[i])) return runBlock(rt, blocks[i]);
            rt.line = line;
        }
        return runBlock(rt, elseBlock);
    }
};

struct WhileNode : SNode {
    NodeP cond;
    Code body;
    Flow exec(Runtime& rt) override {
        while (condition(rt, *cond)) {
            const Flow f = runBlock(rt, body);
            // The body left rt.line at its last statement. It is put back before the condition is
            // tested again, so an error in the condition is reported at the While.
            rt.line = line;
            if (f == Flow::ExitWhile) break;
            // Exit For, Exit Do and Return are not meant for this loop. They end it and are passed
            // to whatever encloses it.
            if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
    }
};

struct DoNode : SNode {
    NodeP pre, post;
    // True for Until, false for While. The loop stops when the condition equals this flag: Until
    // stops on true, While stops on false.
    bool preUntil = false, postUntil = false;
    int postLine = 0;
    Code body;
    Flow exec(Runtime& rt) override {
        // Either test may be missing. With only a post test the body runs at least once; with
        // neither, the loop goes on until Exit, Return or an exception.
        for (;;) {
            if (pre && condition(rt, *pre) == preUntil) break;
            const Flow f = runBlock(rt, body);
            if (f == Flow::ExitDo) break;
            if (f != Flow::Normal) return f;
            rt.line = postLine;
            if (post && condition(rt, *post) == postUntil) break;
            rt.line = line;
        }
        return Flow::Normal;
    }
};

// The type of the counter variable, not of the bounds, decides how the loop counts. With an
// Integer counter, For i = 1 To 3.9 runs to 3.
struct ForNode : SNode {
    int slot = 0;
    bool isDouble = false;
    NodeP from, to, step;
    Code body;

    Flow exec(Runtime& rt) override {
        // Bounds and step are evaluated once, before the counter is set. Changing the variables
        // they came from inside the body does not alter the loop.
        const Val a = from->eval(rt);
        const Val b = to->eval(rt);
        const Val s = step ? step->eval(rt) : Val(int32_t{1});
        for (const Val* v : {&a, &b, &s})
            if (!isNumber(v->kind())) rt.fail("type mismatch: For needs numbers, got " + kindName(*v, rt.host));
        return isDouble ? runDouble(rt, number(a), number(b), number(s)) : runInteger(rt, integerOf(a), integerOf(b), integerOf(s));
    }

    // The counter is counted in 64 bits, so a loop up to the largest
    // Integer ends instead of wrapping round.
    Flow runInteger(Runtime& rt, int32_t first, int64_t last, int64_t stepBy) {
        // A negative step counts down. A step of 0 is treated as counting up, so unless the start
        // is already past the end the loop runs until the body changes the counter or leaves.
        auto beyond = [&](int64_t x) { return stepBy >= 0 ? x > last : x < last; };
        rt.slots[slot] = Val(first);
        // Tested before the first pass, so For i = 5 To 1 runs no pass at all but still leaves 5
        // in the counter.
        if (beyond(first)) return Flow::Normal;
        for (;;) {
            const Flow f = runBlock(rt, body);
            rt.line = line;
            if (f == Flow::ExitFor) break;
            if (f != Flow::Normal) return f;
            // The counter is read back from its slot, so an assignment to it in the body counts.
            // It can be read as an Integer because every store to the slot was converted to that
            // type.
            Val& counter = rt.slots[slot];
            const int64_t next = int64_t{counter.i()} + stepBy;
            // Stored before the test, so the variable ends one step past the last pass: 4 after
            // For i = 1 To 3. With the end at 2147483647, next is 2147483648; the slot wraps, but
            // the test uses next and the loop ends.
            counter = Val(wrap(next));
            if (beyond(next)) break;
        }
        return Flow::Normal;
    }

    Flow runDouble(Runtime& rt, double first, double last, double stepBy) {
        auto beyond = [&](double x) { return stepBy >= 0 ? x > last : x < last; };
        rt.slots[slot] = Val(first);
        // Comparisons with NaN are false, so beyond alone would let a NaN counter run on. It is
        // tested by itself here and after each step.
        if (beyond(first) || std::isnan(first)) return Flow::Normal;
        for (;;) {
            const Flow f = runBlock(rt, body);
            rt.line = line;
            if (f == Flow::ExitFor) break;
            if (f != Flow::Normal) return f;
            Val& counter = rt.slots[slot];
            // The step is added each time, so rounding errors build up. From 0 to 1 by 0.1, ten
            // additions give slightly less than 1, and the eleventh pass runs with that value
            // instead of exactly 1.
            const double next = counter.d() + stepBy;
            counter = Val(next);
            if (beyond(next) || std::isnan(next)) break;
        }
        return Flow::Normal;
    }
};

// Leaves a loop or a function by its flow value alone; the enclosing blocks and loops do the
// actual leaving.
struct ExitNode : SNode {
    Flow flow = Flow::Normal;
    Flow exec(Runtime&) override { return flow; }
};

struct ReturnNode : SNode {
    NodeP value;
    TypeSpec type;
    Flow exec(Runtime& rt) override {
        // The expression is evaluated in full before rt.ret is written. A function called inside
        // it has already used and cleared rt.ret by then, so the two do not disturb each other.
        if (value) rt.ret = coerce(rt, value->eval(rt), type);
        return Flow::Return;
    }
};

struct RaiseNode : SNode {
    NodeP value;
    const ClassInfo* runtimeException = nullptr;
    Flow exec(Runtime& rt) override {
        Val v = value->eval(rt);
        // Anything that is not a living instance has no class here and is refused below, Nil
        // included.
        const ClassInfo* cls = v.kind() == VK::Object ? rt.host.classOf(v.o()) : nullptr;
        if (cls == nullptr || !isKindOf(rt.host, cls, runtimeException))
            rt.fail("type mismatch: Raise needs an exception, got " + kindName(v, rt.host));
        ScriptException ex;
        // Class name and message are read before v is moved into the exception, since afterwards v
        // no longer holds the object.
        ex.className = cls->name;
        ex.message = rt.host.exceptionMessage(v.o());
        ex.exception = std::move(v);
        ex.line = rt.line;
        throw ex;
    }
};

struct TryNode : SNode {
    // One Catch. A slot of -1 means the script gave no variable for the exception.
    struct Clause {
        const ClassInfo* cls = nullptr;   // null: every exception
        int slot = -1;
        int line = 0;
        Code body;
    };
    Code body;
    std::vector<Clause> clauses;
    bool hasFinally = false;
    int finallyLine = 0;
    Code finallyBlock;

    Flow exec(Runtime& rt) override {
        Flow f = Flow::Normal;
        // An exception that has not been handled waits here while Finally runs, and is thrown
        // again only afterwards.
        std::optional<ScriptException> pending;
        try {
            f = runBlock(rt, body);
        } catch (ScriptException& ex) {
            const Clause* taken = nullptr;
            const ClassInfo* cls = ex.exception.kind() == VK::Object ? rt.host.classOf(ex.exception.o()) : nullptr;
            // The first clause that fits wins, so a Catch for a base class placed before one for a
            // subclass takes both. A clause without a class also takes exceptions whose object has
            // no class to be found.
            for (const Clause& c : clauses)
                if (c.cls == nullptr || isKindOf(rt.host, cls, c.cls)) {
                    taken = &c;
                    break;
                }
            if (taken == nullptr) {
                pending = std::move(ex);
            } else {
                rt.line = taken->line;
                if (taken->slot >= 0) rt.slots[taken->slot] = ex.exception;
                try {
                    f = runBlock(rt, taken->body);
                } catch (ScriptException& inner) {
                    // An exception raised inside a Catch body is not offered to the other clauses
                    // of the same Try, but Finally still runs before it goes on.
                    pending = std::move(inner);
                }
            }
        }
        if (hasFinally) {
            rt.line = finallyLine;
            // Not wrapped in a try: an exception raised here leaves at once and replaces the one
            // that was pending.
            const Flow ff = runBlock(rt, finallyBlock);
            if (ff != Flow::Normal) {
                // Leaving the Finally block (Return, Exit) drops what was in flight.
                pending.reset();
                f = ff;
            }
        }
        if (pending) throw std::move(*pending);
        return f;
    }
};

// ---- The compiler -------------------------------------------------------------------

const BuiltinInfo* builtinFor(const std::string& key) { return findBuiltin(key); }

// Turns the syntax tree into nodes. Host classes, members and functions are looked up through the
// host, and problems are thrown as CompileError at the first one found. It is needed only during
// the constructor of Script; the nodes refer to host descriptions and FuncInfo, not to the
// compiler.
class Compiler {
public:
    Compiler(Runtime& rt, CompiledProgram& out) : rt_(rt), host_(rt.host), out_(out) {
        runtimeException_ = host_.findClass("RuntimeException");
    }

    void compile(const Program& p) {
        // All signatures are declared before any body is compiled, so functions can call
        // themselves, each other, and ones defined further down.
        for (const FuncDef& f : p.functions) declareFunction(f);
        for (std::size_t i = 0; i < p.functions.size(); ++i) {
            FuncInfo& fi = *out_.functions[i];
            const FuncDef& f = p.functions[i];
            // Each function gets a fresh Context, and so does the top-level code below. A function
            // therefore cannot see the top level's variables: slot numbers mean something only
            // within one frame.
            Context ctx;
            ctx.fn = &fi;
            ctx_ = &ctx;
            ctx.scopes.emplace_back();
            // Parameters are declared before anything else, which gives parameter k slot k, as
            // ScriptCallNode expects. The body opens a scope of its own inside this one, so a
            // local variable may hide a parameter.
            for (std::size_t k = 0; k < f.params.size(); ++k)
                declare(f.params[k].key, f.params[k].name, fi.paramTypes[k], f.params[k].line);
            fi.body = block(f.body);
            // Taken after the body is compiled, when each declaration has added its slot.
            fi.slots = static_cast<int>(ctx.slotTypes.size());
        }
        Context ctx;
        ctx_ = &ctx;
        ctx.scopes.emplace_back();
        out_.main = block(p.main);
        out_.mainSlots = static_cast<int>(ctx.slotTypes.size());
        ctx_ = nullptr;
    }

private:
    struct Context {
        FuncInfo* fn = nullptr;   // null: the top-level code
        // Innermost scope last. Each maps a name's key to its slot.
        std::vector<std::unordered_map<std::string, int>> scopes;
        // Declared type by slot number. Entries stay when a scope closes, so two variables in
        // separate blocks have separate slots and the frame can be sized from the length.
        std::vector<TypeSpec> slotTypes;
        // The loops around the statement now being compiled, innermost last. Exit is checked
        // against it.
        std::vector<ExitKind> loops;
    };

    [[noreturn]] static void error(int line, const std::string& msg) { throw CompileError(line, msg); }

    // ---- names ----
    int declare(const std::string& key, const std::string& name, const TypeSpec& t, int line) {
        auto& scope = ctx_->scopes.back();
        if (scope.count(key)) error(line, "'" + name + "' is already declared");
        const int slot = static_cast<int>(ctx_->slotTypes.size());
        ctx_->slotTypes.push_back(t);
        scope.emplace(key, slot);
        return slot;
    }

    // Searches from the innermost scope outward, so the nearest declaration wins. Null means the
    // name is no variable here, and callers then try functions and classes.
    const int* local(const std::string& key) const {
        for (auto it = ctx_->scopes.rbegin(); it != ctx_->scopes.rend(); ++it) {
            auto f = it->find(key);
            if (f != it->end()) return &f->second;
        }
        return nullptr;
    }

    FuncInfo* scriptFunction(const std::string& key) const {
        auto it = functions_.find(key);
        return it == functions_.end() ? nullptr : it->second;
    }

    const ClassInfo* classNamed(const std::string& name) const { return host_.findClass(name); }

    // Built-in type names are tried first, so a host class with one of these names cannot replace
    // it. For a host class the name is replaced by the host's own spelling, which messages then
    // use.
    TypeSpec type(const TypeName& t) {
        TypeSpec s;
        s.name = t.name;
        static const struct {
            const char* key;
            TypeSpec::K k;
        } kTypes[] = {
            {"integer", TypeSpec::K::Integer},       {"double", TypeSpec::K::Double},
            {"boolean", TypeSpec::K::Boolean},       {"string", TypeSpec::K::String},
            {"memoryblock", TypeSpec::K::MemoryBlock}, {"folderitem", TypeSpec::K::FolderItem},
            {"binarystream", TypeSpec::K::BinaryStream}, {"object", TypeSpec::K::Object},
        };
        for (const auto& k : kTypes)
            if (t.key == k.key) {
                s.k = k.k;
                return s;
            }
        if (const ClassInfo* c = classNamed(t.name)) {
            s.k = TypeSpec::K::Class;
            s.cls = c;
            s.name = c->name;
            return s;
        }
        error(t.line, "unknown type '" + t.name + "'");
    }

    // A literal default value, checked against its parameter's type.
    Val constant(const Expr& e, const TypeSpec& t, int line) {
        NodeP n = expr(e, false);
        const int saved = rt_.line;
        rt_.line = line;
        try {
            // The default is evaluated once, during compilation, so every call that omits the
            // argument gets a copy of the same value.
            Val v = coerce(rt_, n->eval(rt_), t);
            rt_.line = saved;
            return v;
        } catch (const RuntimeError& err) {
            // A type mismatch is found by the runtime code but belongs to the source text, so it
            // is reported as a compile error at the parameter's line.
            error(line, err.what());
        }
    }

    void declareFunction(const FuncDef& f) {
        if (functions_.count(f.key)) error(f.line, "'" + f.name + "' is defined twice");
        auto fi = std::make_unique<FuncInfo>();
        fi->name = f.name;
        fi->isFunction = f.isFunction;
        bool optional = false;
        for (const Param& p : f.params) {
            // paramTypes has one entry for each parameter handled so far, so its size limits the
            // search to the earlier ones.
            for (std::size_t k = 0; k < fi->paramTypes.size(); ++k)
                if (f.params[k].key == p.key) error(p.line, "parameter '" + p.name + "' is declared twice");
            TypeSpec t = type(p.type);
            fi->paramTypes.push_back(t);
            if (p.defaultValue) {
                fi->defaults.emplace_back(constant(*p.defaultValue, t, p.line));
                optional = true;
            } else {
                // Arguments are matched by position, so a required parameter after an optional one
                // could not be reached without giving the optional one too.
                if (optional) error(p.line, "parameter '" + p.name + "' needs a default value, as the ones before it have");
                fi->defaults.emplace_back();
                ++fi->required;
            }
        }
        if (f.isFunction) fi->result = type(f.result);
        // The map only borrows the pointer and out_ owns the function. The pointer has to be taken
        // before the move on the next line empties fi.
        functions_.emplace(f.key, fi.get());
        out_.functions.push_back(std::move(fi));
    }

    // ---- expressions ----
    std::vector<NodeP> exprs(const std::vector<ExprPtr>& list) {
        std::vector<NodeP> out;
        out.reserve(list.size());
        for (const ExprPtr& e : list) out.push_back(expr(*e, false));
        return out;
    }

    // Both bounds are inclusive. The message gives one number when they are equal and a range
    // otherwise, for example "1 to 3".
    static void arity(const Expr& e, std::size_t given, std::size_t min, std::size_t max, const std::string& what) {
        if (given < min || given > max) {
            std::string want = min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max);
            error(e.line, what + " takes " + want + " argument(s), " + std::to_string(given) + " given");
        }
    }

    template <typename T>
    static std::unique_ptr<T> node(int line) {
        auto n = std::make_unique<T>();
        n->line = line;
        return n;
    }

    // Counts up to the last parameter without a default, not the number of such parameters. For
    // (a, b = 1, c) the result is 3, since c can be reached only by giving b as well.
    static std::size_t requiredParams(const MethodInfo& m) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < m.decl.params.size(); ++i)
            if (!m.decl.params[i].defaultValue) n = i + 1;
        return n;
    }

    // `statement`: the value is not used, so a Sub may be called.
    NodeP expr(const Expr& e, bool statement) {
        switch (e.kind) {
        case ExprKind::Integer: return constNode(Val(e.ival), e.line);
        case ExprKind::Double: return constNode(Val(e.dval), e.line);
        case ExprKind::Boolean: return constNode(Val(e.bval), e.line);
        case ExprKind::Nil: return constNode(Val(), e.line);
        // The host string is made once here, and each evaluation hands out a copy of the same Val,
        // so a literal in a loop is not rebuilt on every pass.
        case ExprKind::String: return constNode(rt_.str(e.text, kEncodingUTF8), e.line);
        case ExprKind::Name: return name(e, statement);
        case ExprKind::Member: return member(e, statement);
        case ExprKind::New: return newExpr(e);
        case ExprKind::Unary: {
            auto n = node<UnaryNode>(e.line);
            n->op = e.unop;
            n->a = expr(*e.a, false);
            return n;
        }
        case ExprKind::Binary: {
            if (e.binop == BinOp::And || e.binop == BinOp::Or) {
                auto n = node<AndOrNode>(e.line);
                n->isAnd = e.binop == BinOp::And;
                n->a = expr(*e.a, false);
                n->b = expr(*e.b, false);
                return n;
            }
            auto n = node<BinaryNode>(e.line);
            n->op = e.binop;
            n->a = expr(*e.a, false);
            n->b = expr(*e.b, false);
            return n;
        }
        }
        error(e.line, "unsupported expression");
    }

    NodeP constNode(Val v, int line) {
        auto n = std::make_unique<ConstNode>(std::move(v));
        n->line = line;
        return n;
    }

    NodeP name(const Expr& e, bool statement) {
        // The order of meanings is variable, script function, built-in, host function. A script
        // can therefore define a function that hides a built-in one, and a variable hides them
        // all. classReference has to test the same things, or a name would mean different things
        // before a dot and alone.
        if (const int* slot = local(e.key)) {
            if (e.parens || !e.args.empty())
                error(e.line, "'" + e.text + "' is a variable, not a " + (statement ? "sub" : "function"));
            if (statement) error(e.line, "'" + e.text + "' is a variable; a statement cannot be just a value");
            auto n = std::make_unique<LocalNode>(*slot);
            n->line = e.line;
            return n;
        }
        if (FuncInfo* fn = scriptFunction(e.key)) {
            arity(e, e.args.size(), fn->required, fn->paramTypes.size(), fn->name);
            if (!fn->isFunction && !statement) error(e.line, "'" + fn->name + "' is a Sub and has no value");
            auto n = node<ScriptCallNode>(e.line);
            n->fn = fn;
            n->args = exprs(e.args);
            return n;
        }
        if (const BuiltinInfo* b = builtinFor(e.key)) {
            arity(e, e.args.size(), static_cast<std::size_t>(b->minArgs), static_cast<std::size_t>(b->maxArgs), b->name);
            if (b->isSub && !statement) error(e.line, std::string("'") + b->name + "' has no value");
            auto n = node<BuiltinCallNode>(e.line);
            n->id = b->id;
            n->args = exprs(e.args);
            return n;
        }
        if (const MethodInfo* m = host_.findGlobal(e.text)) {
            arity(e, e.args.size(), requiredParams(*m), m->decl.params.size(), m->decl.name);
            if (!statement && m->decl.result.kind == TypeRef::Kind::Void)
                error(e.line, "'" + m->decl.name + "' does not return a value");
            auto n = node<GlobalCallNode>(e.line);
            n->method = m;
            n->args = exprs(e.args);
            return n;
        }
        // Reached only when nothing callable has the name, so a bare class name gets a hint on its
        // use instead of "unknown name".
        if (classNamed(e.text) || isBuiltinClass(e.key))
            error(e.line, "'" + e.text + "' is a class: use New " + e.text + " or " + e.text + ".constant");
        error(e.line, "unknown name '" + e.text + "'");
    }

    static bool isBuiltinClass(const std::string& key) {
        return key == "memoryblock" || key == "folderitem" || key == "binarystream";
    }

    // Whether a name stands for a class here (not hidden by a variable or function).
    const ClassInfo* classReference(const Expr& e) const {
        // Parentheses or any other meaning of the name rule out a class. Null tells the caller to
        // treat the base as an ordinary expression.
        if (e.kind != ExprKind::Name || e.parens || local(e.key) || scriptFunction(e.key) || builtinFor(e.key) ||
            host_.findGlobal(e.text))
            return nullptr;
        return classNamed(e.text);
    }

    NodeP member(const Expr& e, bool statement) {
        // Class.Constant is settled now and becomes a constant node. Only constants can be reached
        // through a class name; anything else needs an instance.
        if (const ClassInfo* cls = classReference(*e.a)) {
            const ConstantInfo* c = cls->findConstant(e.text);
            if (c == nullptr) error(e.line, "class " + cls->name + " has no constant " + e.text);
            if (e.parens || !e.args.empty()) error(e.line, cls->name + "." + c->name + " is a constant: it takes no arguments");
            if (statement) error(e.line, "a constant cannot be a statement");
            return constNode(Val(c->value), e.line);
        }
        checkDeclaredMember(e, statement);
        auto n = node<MemberNode>(e.line);
        n->base = expr(*e.a, false);
        n->name = e.text;
        n->args = exprs(e.args);
        // The base may turn out to be any of the three kinds when the line runs, so the name is
        // looked up for each of them. None marks a kind without such a member, and the node
        // reports it only if that kind turns up.
        n->mbMember = findMember(VK::MemoryBlock, e.key);
        n->fiMember = findMember(VK::FolderItem, e.key);
        n->bsMember = findMember(VK::Stream, e.key);
        return n;
    }

    // The declared type of a variable used as a member's base, or null.
    const TypeSpec* declaredType(const Expr& e) const {
        // Only a bare variable has a type known in advance; calls and longer chains give null. The
        // pointer goes into slotTypes and is good only until the next declaration, which may move
        // the vector.
        if (e.kind != ExprKind::Name || e.parens || !e.args.empty()) return nullptr;
        const int* slot = local(e.key);
        return slot ? &ctx_->slotTypes[static_cast<std::size_t>(*slot)] : nullptr;
    }

    // Where the base's type is declared, a member's arguments are checked
    // now instead of when the line runs.
    void checkDeclaredMember(const Expr& e, bool statement) const {
        const TypeSpec* t = declaredType(*e.a);
        if (t == nullptr) return;
        const bool hasArgs = e.parens || !e.args.empty();
        if (t->k == TypeSpec::K::Class && t->cls) {
            const ClassInfo& cls = *t->cls;
            if (const PropertyInfo* p = cls.findProperty(e.text)) {
                if (hasArgs) error(e.line, cls.name + "." + p->name + " is a property: it takes no arguments");
            } else if (const MethodInfo* m = cls.findMethod(e.text)) {
                const std::string what = cls.name + "." + m->decl.name;
                arity(e, e.args.size(), requiredParams(*m), m->decl.params.size(), what);
                if (!statement && m->decl.result.kind == TypeRef::Kind::Void) error(e.line, what + " does not return a value");
            }
            // A name that the declared class lacks is not an error here. The variable may hold an
            // instance of a subclass that has it, so the question is left to MemberNode at run
            // time.
            return;
        }
        VK kind;
        switch (t->k) {
        case TypeSpec::K::MemoryBlock: kind = VK::MemoryBlock; break;
        case TypeSpec::K::FolderItem: kind = VK::FolderItem; break;
        case TypeSpec::K::BinaryStream: kind = VK::Stream; break;
        default: return;
        }
        const Member m = findMember(kind, e.key);
        // Likewise left to run time, where the node fails with its own message if the line is
        // reached.
        if (m == Member::None) return;
        int minArgs = 0, maxArgs = 0;
        bool isSub = false;
        memberShape(m, &minArgs, &maxArgs, &isSub);
        const std::string what = typeName(*t) + "." + e.text;
        arity(e, e.args.size(), static_cast<std::size_t>(minArgs), static_cast<std::size_t>(maxArgs), what);
        if (isSub && !statement) error(e.line, what + " does not return a value");
    }

    NodeP newExpr(const Expr& e) {
        const TypeSpec t = type(e.type);
        if (t.k == TypeSpec::K::MemoryBlock) {
            arity(e, e.args.size(), 1, 1, "New MemoryBlock");
            auto n = node<NewMemoryBlockNode>(e.line);
            n->size = expr(*e.args[0], false);
            return n;
        }
        if (t.k == TypeSpec::K::FolderItem) {
            arity(e, e.args.size(), 1, 1, "New FolderItem");
            auto n = node<BuiltinCallNode>(e.line);
            // New FolderItem with a path is the same operation as the built-in function, so it
            // shares that node and its argument handling.
            n->id = Builtin::GetFolderItem;
            n->args = exprs(e.args);
            return n;
        }
        // This leaves out the plain types, BinaryStream and the general Object: none of them names
        // a host class to instantiate.
        if (t.k != TypeSpec::K::Class) error(e.line, "cannot create a " + typeName(t) + " with New");
        auto n = node<NewObjectNode>(e.line);
        n->cls = t.cls;
        n->ctor = t.cls->findMethod("Constructor");
        if (n->ctor)
            arity(e, e.args.size(), requiredParams(*n->ctor), n->ctor->decl.params.size(), t.cls->name + ".Constructor");
        else if (!e.args.empty())
            error(e.line, t.cls->name + " has no Constructor taking arguments");
        n->args = exprs(e.args);
        return n;
    }

    // ---- statements ----
    Code block(const Block& b) {
        // Names declared in the block disappear when it ends; their slots stay reserved in the
        // frame.
        ctx_->scopes.emplace_back();
        Code out;
        out.reserve(b.size());
        for (const StmtPtr& s : b) out.push_back(stmt(*s));
        ctx_->scopes.pop_back();
        return out;
    }

    SNodeP stmt(const Stmt& s) {
        switch (s.kind) {
        case StmtKind::Dim: return dim(s);
        case StmtKind::Assign: return assign(s);
        case StmtKind::Call: {
            auto n = node<ExprStmtNode>(s.line);
            // The only place where the statement flag is true, which permits a Sub or a method
            // without a result.
            n->expr = expr(*s.value, true);
            return n;
        }
        case StmtKind::If: {
            auto n = node<IfNode>(s.line);
            for (std::size_t i = 0; i < s.conds.size(); ++i) {
                n->conds.push_back(expr(*s.conds[i], false));
                n->blocks.push_back(block(s.blocks[i]));
            }
            if (s.hasElse) n->elseBlock = block(s.elseBlock);
            return n;
        }
        case StmtKind::While: {
            auto n = node<WhileNode>(s.line);
            // The condition is compiled before the body and outside its scope, so variables
            // declared in the body are not visible in it.
            n->cond = expr(*s.conds[0], false);
            n->body = loopBody(ExitKind::While, s.body);
            return n;
        }
        case StmtKind::Do: {
            auto n = node<DoNode>(s.line);
            if (s.pre) n->pre = expr(*s.pre, false);
            if (s.post) {
                // Although it is written after the body, the closing condition is compiled before
                // it and in the outer scope: a variable declared inside the loop cannot be used in
                // it.
                n->post = expr(*s.post, false);
                n->postLine = s.post->line;
            }
            n->preUntil = s.preUntil;
            n->postUntil = s.postUntil;
            n->body = loopBody(ExitKind::Do, s.body);
            return n;
        }
        case StmtKind::For: return forStmt(s);
        case StmtKind::Exit: return exitStmt(s);
        case StmtKind::Return: {
            auto n = node<ReturnNode>(s.line);
            // The top-level code has no function, so it is treated like a Sub: a bare Return ends
            // the script, a value is an error.
            const bool isFunction = ctx_->fn && ctx_->fn->isFunction;
            if (isFunction && !s.value) error(s.line, "Return in a Function needs a value");
            if (!isFunction && s.value)
                error(s.line, ctx_->fn ? "a Sub cannot return a value" : "the script's top level cannot return a value");
            if (s.value) {
                n->value = expr(*s.value, false);
                // Only a Function gets this far with a value, so fn is not null here.
                n->type = ctx_->fn->result;
            }
            return n;
        }
        case StmtKind::Try: return tryStmt(s);
        case StmtKind::Raise: {
            auto n = node<RaiseNode>(s.line);
            n->value = expr(*s.value, false);
            n->runtimeException = runtimeException_;
            return n;
        }
        }
        error(s.line, "unsupported statement");
    }

    // The loop is on the stack only while its body is compiled, so Exit finds exactly the loops
    // that surround it.
    Code loopBody(ExitKind k, const Block& b) {
        ctx_->loops.push_back(k);
        Code c = block(b);
        ctx_->loops.pop_back();
        return c;
    }

    SNodeP dim(const Stmt& s) {
        auto n = node<DimNode>(s.line);
        for (const DimItem& d : s.dims) {
            DimNode::Item it;
            it.type = type(d.type);
            // The initialiser is compiled before the name is declared, so in an inner block Dim x
            // As Integer = x reads the outer x. Declaring first would make it read its own slot.
            if (d.init) it.init = expr(*d.init, false);
            else it.initial = defaultValue(it.type);
            it.slot = declare(d.key, d.name, it.type, d.line);
            n->items.push_back(std::move(it));
        }
        return n;
    }

    SNodeP assign(const Stmt& s) {
        const Expr& t = *s.target;
        if (t.kind == ExprKind::Name) {
            const int* slot = local(t.key);
            if (slot == nullptr) {
                // The name is looked up again as a function only to choose the clearer message;
                // both ways end in an error.
                if (scriptFunction(t.key) || builtinFor(t.key) || host_.findGlobal(t.text))
                    error(s.line, "cannot assign to '" + t.text + "': it is a function");
                error(s.line, "unknown variable '" + t.text + "' (declare it with Dim)");
            }
            auto n = node<AssignLocalNode>(s.line);
            n->slot = *slot;
            // The type is copied into the node because slotTypes is gone once the function has
            // been compiled.
            n->type = ctx_->slotTypes[static_cast<std::size_t>(*slot)];
            n->value = expr(*s.value, false);
            return n;
        }
        if (t.kind != ExprKind::Member) error(s.line, "cannot assign to this");
        // Class.Name on the left can only mean a constant, so it is refused before any node is
        // built.
        if (const ClassInfo* cls = classReference(*t.a)) error(s.line, "cannot assign to a constant of " + cls->name);
        auto n = node<AssignMemberNode>(s.line);
        n->base = expr(*t.a, false);
        n->name = t.text;
        n->args = exprs(t.args);
        n->value = expr(*s.value, false);
        n->mbMember = findMember(VK::MemoryBlock, t.key);
        n->fiMember = findMember(VK::FolderItem, t.key);
        n->bsMember = findMember(VK::Stream, t.key);
        return n;
    }

    SNodeP forStmt(const Stmt& s) {
        auto n = node<ForNode>(s.line);
        // A scope just for the counter, so a variable declared in the For itself ends with the
        // loop and may hide an outer one.
        ctx_->scopes.emplace_back();
        // Start, end and step are compiled before the counter is declared. In For i As Integer = i
        // To 10 the start value is that of an outer i.
        n->from = expr(*s.from, false);
        n->to = expr(*s.to, false);
        if (s.step) n->step = expr(*s.step, false);
        TypeSpec t;
        if (!s.varType.empty()) {
            t = type(s.varType);
            n->slot = declare(s.varKey, s.var, t, s.line);
        } else {
            // Without a type the loop uses a variable declared earlier, which keeps its last value
            // after the loop.
            const int* slot = local(s.varKey);
            if (slot == nullptr) error(s.line, "unknown variable '" + s.var + "' (declare it with Dim)");
            n->slot = *slot;
            t = ctx_->slotTypes[static_cast<std::size_t>(*slot)];
        }
        // ForNode reads the slot back as one of these two kinds after each pass, so no other type
        // may be let through.
        if (t.k != TypeSpec::K::Integer && t.k != TypeSpec::K::Double)
            error(s.line, "the For variable '" + s.var + "' must be an Integer or a Double");
        n->isDouble = t.k == TypeSpec::K::Double;
        n->body = loopBody(ExitKind::For, s.body);
        ctx_->scopes.pop_back();
        return n;
    }

    SNodeP exitStmt(const Stmt& s) {
        auto n = node<ExitNode>(s.line);
        ExitKind k = s.exitKind;
        if (k == ExitKind::Loop) {
            if (ctx_->loops.empty()) error(s.line, "Exit outside a loop");
            // A plain Exit means the innermost loop, whatever its kind.
            k = ctx_->loops.back();
        }
        switch (k) {
        case ExitKind::For:
        case ExitKind::While:
        case ExitKind::Do: {
            bool inside = false;
            // The named kind need not be the innermost: Exit For inside a While inside a For is
            // valid. The While passes the flow on and the For absorbs it.
            for (ExitKind l : ctx_->loops) inside = inside || l == k;
            // Indexed by the value of ExitKind, so the order of these names has to match the order
            // of that enum.
            static const char* const kNames[] = {"", "For", "While", "Do"};
            if (!inside)
                error(s.line, std::string("Exit ") + kNames[static_cast<int>(k)] + " outside a " +
                                  kNames[static_cast<int>(k)] + " loop");
            n->flow = k == ExitKind::For ? Flow::ExitFor : k == ExitKind::While ? Flow::ExitWhile : Flow::ExitDo;
            break;
        }
        case ExitKind::Sub:
        case ExitKind::Function:
            // The word has to match the kind of function. At the top level, where fn is null, both
            // are accepted and end the script.
            if (ctx_->fn && ctx_->fn->isFunction != (k == ExitKind::Function))
                error(s.line, k == ExitKind::Sub ? "Exit Sub inside a Function" : "Exit Function inside a Sub");
            n->flow = Flow::Return;
            break;
        case ExitKind::Loop: break;
        }
        return n;
    }

    SNodeP tryStmt(const Stmt& s) {
        auto n = node<TryNode>(s.line);
        n->body = block(s.body);
        for (const CatchClause& c : s.catches) {
            TryNode::Clause cl;
            cl.line = c.line;
            if (!c.type.empty()) {
                const TypeSpec t = type(c.type);
                // The class must descend from RuntimeException. RaiseNode accepts nothing else
                // either, so a clause for another class could not match what a script raises.
                if (t.k != TypeSpec::K::Class || !isKindOf(host_, t.cls, runtimeException_))
                    error(c.line, "'" + c.type.name + "' is not an exception class");
                cl.cls = t.cls;
            }
            // The exception variable gets a scope around the clause body, so each Catch can use
            // the same name and none is visible after its clause.
            ctx_->scopes.emplace_back();
            if (!c.var.empty()) {
                TypeSpec vt;
                vt.k = TypeSpec::K::Class;
                // A Catch without a class still gives its variable a useful type, so its member
                // accesses are checked at compile time. If the host has no RuntimeException, the
                // variable falls back to the general Object type.
                vt.cls = cl.cls ? cl.cls : runtimeException_;
                vt.name = vt.cls ? vt.cls->name : "RuntimeException";
                if (vt.cls == nullptr) vt.k = TypeSpec::K::Object;
                cl.slot = declare(c.varKey, c.var, vt, c.line);
            }
            cl.body = block(c.body);
            ctx_->scopes.pop_back();
            n->clauses.push_back(std::move(cl));
        }
        if (s.hasFinally) {
            n->hasFinally = true;
            // Finally is given the line of the Try statement; once its first statement runs,
            // runBlock sets the exact line.
            n->finallyLine = s.line;
            n->finallyBlock = block(s.finallyBlock);
        }
        return n;
    }

    Runtime& rt_;
    hostsim::Host& host_;
    CompiledProgram& out_;
    Context* ctx_ = nullptr;
    // Borrowed pointers by key; the functions themselves belong to out_.
    std::unordered_map<std::string, FuncInfo*> functions_;
    // Root of what may be raised and caught. It is null if the host does not know the class, and
    // then Raise and Catch with a class are refused, because isKindOf gives false.
    const ClassInfo* runtimeException_ = nullptr;
};

}  // namespace

// ---- Script ----------------------------------------------------------------------------

Script::Script(Runtime& rt, const Program& program) : rt_(rt), code_(std::make_unique<CompiledProgram>()) {
    // The compiler is a temporary and is gone after this line. Its errors leave through this
    // constructor, so a Script that exists has been compiled completely.
    Compiler(rt, *code_).compile(program);
}

// Defined here, where CompiledProgram is a complete type, as the unique_ptr needs in order to
// delete it.
Script::~Script() = default;

void Script::run() {
    // The top level's variables live in this frame for one run only, so each run starts with fresh
    // slots.
    std::vector<Val> frame(static_cast<std::size_t>(code_->mainSlots));
    char here = 0;
    // A local variable's address marks where the script's use of the native stack begins. It has
    // to be set before any script call, since stackUsed measures from it.
    rt_.stackBase = &here;
    rt_.slots = frame.data();
    // Declared after frame and so destroyed before it, also when an exception leaves the run. The
    // Runtime is left neither with a pointer to freed slots nor with a returned value that keeps
    // an object alive.
    struct Reset {
        Runtime& rt;
        ~Reset() {
            rt.slots = nullptr;
            rt.ret = Val();
        }
    } reset{rt_};
    // The resulting flow is ignored: a Return or Exit Sub at the top level has done its work by
    // stopping the block.
    runBlock(rt_, code_->main);
}

}  // namespace rbscript

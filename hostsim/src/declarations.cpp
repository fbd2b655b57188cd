// Declaration texts as plugins register them:
//   Name | Name as Type | Name(params) | Name(params) as Type
//   params: name as Type [= default], separated by commas
// and class constants: "kNAME = value". Keywords and type names are
// case-insensitive; blanks may stand around every separator.
#include "internal.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace hostsim {
namespace detail {

// Names are ASCII identifiers: fold A-Z only, without the C locale's tolower.
static inline unsigned char foldAscii(char c) {
    // Going through unsigned char keeps bytes of 128 and above positive and unchanged. 'Q' is 81,
    // so it becomes 81 + 32 = 113, 'q'.
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}

// Different lengths settle the answer before any byte is compared. Only A-Z fold, so other bytes,
// including those of accented letters, must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

// Unlike equalsIgnoreCase, this goes through std::tolower and so follows the C locale. The cast to
// unsigned char is required because tolower is undefined for negative char values.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The result is a view into the same characters, so it lives only as long as they do. Text made up
// of blanks gives an empty view, which parseConstant reports as a missing name or value.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The empty test comes first because s[0] may not be read from an empty view.
bool isIdentifier(std::string_view s) {
    if (s.empty() || !isIdentStart(s[0])) return false;
    for (char c : s)
        if (!isIdentChar(c)) return false;
    return true;
}

// A cursor over one declaration; every failure throws LoadError quoting it.
class Cursor {
public:
    // The cursor keeps a view, not a copy: the text must outlive it, and so must the views that
    // identifier and defaultText return.
    explicit Cursor(std::string_view text) : text_(text) {}

    // The message quotes the whole declaration, not just the part left to read. Since fail never
    // returns, callers need no error path after it.
    [[noreturn]] void fail(const std::string& why) const {
        throw LoadError("malformed declaration \"" + std::string(text_) + "\": " + why);
    }
    void blanks() {
        while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    }
    bool atEnd() const { return pos_ >= text_.size(); }
    // The end reads as '\0', which is no separator, blank or identifier character, so callers can
    // test the next character without a bounds check of their own.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    // The position moves only on a match, so a caller can try one separator after another.
    bool take(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    // Leading blanks are not skipped here: a caller that allows them calls blanks() first. At the
    // end of the text, peek() gives '\0' and this fails with the given description.
    std::string_view identifier(const char* what) {
        if (!isIdentStart(peek())) fail(std::string("expected ") + what);
        const std::size_t start = pos_;
        while (pos_ < text_.size() && isIdentChar(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    // The keyword "as" followed by a type name.
    TypeRef asType() {
        // The whole word is read before it is compared, so "asInteger" is refused as one unknown
        // word rather than split into a keyword and a type.
        const std::string_view kw = identifier("'as'");
        if (!equalsIgnoreCase(kw, "as")) fail("expected 'as' before a type, found '" + std::string(kw) + "'");
        const std::size_t before = pos_;
        blanks();
        // An unmoved position means no blank followed. This catches "as" at the very end of the
        // text as well as "as" followed directly by punctuation.
        if (pos_ == before) fail("expected a blank after 'as'");
        return typeFromName(identifier("a type name"));
    }
    // The text of a default value: a quoted string, or everything up to the
    // next ',' or ')'.
    std::string_view defaultText() {
        // The start includes an opening quote, and the returned text keeps both quotes:
        // parseLiteral needs them to recognise a string.
        const std::size_t start = pos_;
        if (peek() == '"') {
            ++pos_;
            for (;;) {
                if (atEnd()) fail("unterminated string default");
                if (text_[pos_] == '"') {
                    // A doubled quote stands for one quote inside the string, so both are stepped
                    // over. In "a""b" the pair at 2 and 3 moves the position to 4, and the single
                    // quote at 5 ends the text.
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                ++pos_;
            }
            // Commas and parentheses between the quotes were passed over as plain characters, so
            // they cannot end the parameter early.
            return text_.substr(start, pos_ - start);
        }
        while (!atEnd() && peek() != ',' && peek() != ')') ++pos_;
        // This can be empty, as for "= )"; parseDeclaration turns that into its own message.
        return trim(text_.substr(start, pos_ - start));
    }

    // Never fails and never gives Void: a word missing from the table is taken as a class name of
    // kind Object. The spelling is kept as written even where the kind was matched without regard
    // to case.
    static TypeRef typeFromName(std::string_view name) {
        TypeRef t;
        t.name = std::string(name);
        static const struct {
            const char* word;
            TypeRef::Kind kind;
        } kWords[] = {
            {"integer", TypeRef::Kind::Integer},       {"boolean", TypeRef::Kind::Boolean},
            {"double", TypeRef::Kind::Double},         {"string", TypeRef::Kind::String},
            {"memoryblock", TypeRef::Kind::MemoryBlock}, {"folderitem", TypeRef::Kind::FolderItem},
        };
        t.kind = TypeRef::Kind::Object;
        for (const auto& w : kWords)
            if (equalsIgnoreCase(name, w.word)) t.kind = w.kind;
        return t;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Checks a parsed default against its parameter's type, converting an
// integer written for a Double parameter.
bool fitDefault(const TypeRef& type, std::optional<Value>& value, bool isString) {
    using K = TypeRef::Kind;
    // A string default arrives with an empty value, so this test must come before value->kind(),
    // which needs one.
    if (isString) return type.kind == K::String;
    const Value::Kind vk = value->kind();
    switch (type.kind) {
    case K::Integer: return vk == Value::Kind::Integer;
    case K::Boolean: return vk == Value::Kind::Boolean;
    case K::Double:
        // The stored default itself is replaced, so "= 2" on a Double parameter becomes 2.0. The
        // reverse is refused: "2.0" does not suit an Integer parameter.
        if (vk == Value::Kind::Integer) value = Value(static_cast<double>(value->asInteger()));
        return value->kind() == Value::Kind::Double;
    case K::String:
    case K::MemoryBlock:
    case K::FolderItem:
    // Nil is the one default without quotes that String takes, and the only default the other
    // three accept.
    case K::Object: return vk == Value::Kind::Nil;
    case K::Void: return false;
    }
    return false;
}

}  // namespace

// There are three outcomes: false for no literal, true with out set, and true with out empty for a
// quoted string, whose unescaped bytes go to stringValue if given. Callers tell a string from the
// rest by the empty out, so it is reset before anything else.
bool parseLiteral(std::string_view text, std::optional<Value>& out, std::string* stringValue) {
    out.reset();
    if (text.empty()) return false;
    if (equalsIgnoreCase(text, "true")) return out = Value(true), true;
    if (equalsIgnoreCase(text, "false")) return out = Value(false), true;
    if (equalsIgnoreCase(text, "nil")) return out = Value(), true;
    if (text.front() == '"') {
        // The length test refuses a lone quote, which would otherwise serve as both the opening
        // and the closing one.
        if (text.size() < 2 || text.back() != '"') return false;
        std::string bytes;
        const std::string_view inner = text.substr(1, text.size() - 2);
        for (std::size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == '"') {
                // Between the outer quotes a quote must come in pairs. The text "a"b" is refused,
                // while four quotes in a row give a string of one quote.
                if (i + 1 >= inner.size() || inner[i + 1] != '"') return false;
                ++i;
            }
            bytes.push_back(inner[i]);
        }
        if (stringValue) *stringValue = std::move(bytes);
        return true;   // out stays empty: the host makes the string
    }
    if (text.size() > 2 && text[0] == '&' && (text[1] == 'h' || text[1] == 'H')) {
        const std::string_view digits = text.substr(2);
        // Eight hex digits fill 32 bits. Leading zeros count too, so nine digits are refused
        // whatever their value.
        if (digits.size() > 8) return false;
        uint32_t v = 0;
        for (char c : digits) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                       : std::tolower(c) - 'a' + 10;
            // Each digit shifts the earlier ones up by four bits: &h1F gives 1, then 16 + 15 = 31.
            v = (v << 4) | static_cast<uint32_t>(d);
        }
        // &hFFFFFFFF is -1, as a script's 32-bit Integer.
        out = Value(static_cast<int32_t>(v));
        return true;
    }
    // A decimal number: [+-]digits[.digits][e[+-]digits]
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-') ++i;
    const std::size_t intStart = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    bool isDouble = false;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-" do not.
    std::size_t digits = i - intStart;
    if (i < text.size() && text[i] == '.') {
        isDouble = true;
        ++i;
        const std::size_t fracStart = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        digits += i - fracStart;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // An exponent makes a Double even without a point: "1e3" is 1000.0 and so does not suit an
        // Integer parameter.
        isDouble = true;
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t expStart = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == expStart) return false;
    }
    // The scan must have reached the end, so "12abc" fails here. The C conversions below would
    // stop at the first odd character and accept the start.
    if (i != text.size()) return false;
    // strtod and strtoll need a terminating null, which a string_view does not promise. errno is
    // cleared next because they set it on a range error but do not reset it on success.
    const std::string s(text);
    errno = 0;
    if (isDouble) {
        const double d = std::strtod(s.c_str(), nullptr);
        if (errno == ERANGE) return false;
        out = Value(d);
        return true;
    }
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    // The number is read wide and then held to 32 bits: -2147483648 passes and 2147483648 does
    // not. Hex literals wrap to negative instead.
    if (errno == ERANGE || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return false;
    out = Value(static_cast<int32_t>(v));
    return true;
}

TypeRef typeFromName(std::string_view name) { return Cursor::typeFromName(name); }

ConstantInfo parseConstant(std::string_view text) {
    // The error is returned, not thrown, so that each use reads as a throw statement and visibly
    // ends its path.
    auto fail = [&](const std::string& why) -> LoadError {
        return LoadError("malformed constant \"" + std::string(text) + "\": " + why);
    };
    // The first '=' splits the text, so later ones belong to the value: kPair = "a=b" is valid.
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) throw fail("expected 'name = value'");
    const std::string_view name = trim(text.substr(0, eq));
    const std::string_view valueText = trim(text.substr(eq + 1));
    if (!isIdentifier(name)) throw fail("the name is not an identifier");
    if (valueText.empty()) throw fail("no value");
    std::optional<Value> v;
    std::string bytes;
    if (!parseLiteral(valueText, v, &bytes)) throw fail("the value is not a literal");
    if (!v && valueText.front() != '"') throw fail("the value is not a literal");
    if (v && v->kind() == Value::Kind::Nil) throw fail("a constant cannot be Nil");
    ConstantInfo c;
    c.name = std::string(name);
    // For a string this keeps the quotes and any doubled quotes as written; the unescaped bytes
    // served only to check the literal.
    c.valueText = std::string(valueText);
    c.text = std::string(text);
    if (v) c.value = *v;
    return c;   // a String constant's value is made by the host
}

}  // namespace detail

// Reads strictly left to right, skipping blanks before each test for a separator. "Add(a as
// Integer, b as Double = 2) as Double" gives two parameters, the second with default 2.0, and a
// Double result. The first mismatch throws, so no half-filled Declaration comes back.
Declaration parseDeclaration(std::string_view text) {
    detail::Cursor cur(text);
    Declaration d;
    d.text = std::string(text);
    cur.blanks();
    d.name = std::string(cur.identifier("a name"));
    cur.blanks();
    if (cur.take('(')) {
        cur.blanks();
        // Empty parentheses are settled before the loop. Inside it a name must follow each comma,
        // so "(a as Integer,)" is refused.
        if (!cur.take(')')) {
            for (;;) {
                cur.blanks();
                Parameter p;
                p.name = std::string(cur.identifier("a parameter name"));
                // Names are compared without regard to case, so "x" and "X" in one list are
                // duplicates.
                for (const Parameter& q : d.params)
                    if (detail::equalsIgnoreCase(q.name, p.name))
                        cur.fail("parameter '" + p.name + "' appears twice");
                if (!detail::isBlank(cur.peek())) cur.fail("expected a blank after parameter '" + p.name + "'");
                cur.blanks();
                p.type = cur.asType();
                cur.blanks();
                if (cur.take('=')) {
                    cur.blanks();
                    const std::string_view dt = cur.defaultText();
                    if (dt.empty()) cur.fail("parameter '" + p.name + "' has '=' but no default value");
                    std::string bytes;
                    if (!detail::parseLiteral(dt, p.defaultValue, &bytes))
                        cur.fail("default value '" + std::string(dt) + "' is not a literal");
                    // parseLiteral succeeded, so an empty value here can only mean a quoted
                    // string. The default's text is kept below with its quotes.
                    const bool isString = !p.defaultValue.has_value();
                    if (!detail::fitDefault(p.type, p.defaultValue, isString))
                        cur.fail("default value '" + std::string(dt) + "' does not suit type " +
                                 p.type.name);
                    p.defaultText = std::string(dt);
                    cur.blanks();
                }
                d.params.push_back(std::move(p));
                if (cur.take(',')) continue;
                if (cur.take(')')) break;
                cur.fail(cur.atEnd() ? "missing ')'" : "expected ',' or ')'");
            }
        }
        cur.blanks();
    }
    // Whatever is left must be "as Type", with or without a parameter list before it. With nothing
    // left, the result type stays as Declaration sets it up.
    if (!cur.atEnd()) {
        d.result = cur.asType();
        cur.blanks();
        if (!cur.atEnd()) cur.fail("unexpected text after the result type");
    }
    return d;
}

}  // namespace hostsim

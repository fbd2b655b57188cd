#include "lexer.h"

#include <cerrno>
#include <cstdlib>

namespace rbscript {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

class Lexer {
public:
    explicit Lexer(std::string_view s) : src_(s) {
        // A UTF-8 byte-order mark, as editors write at a file's start.
        if (src_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    }

    std::vector<Token> run() {
        while (pos_ < src_.size()) step();
        endLine();
        Token end;
        end.kind = Tok::End;
        end.line = line_;
        out_.push_back(end);
        return std::move(out_);
    }

private:
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
    }

    // Lines end with LF, CR LF or a lone CR (classic Mac text).
    static bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

    void skipToLineEnd() {
        while (pos_ < src_.size() && !isLineEnd(src_[pos_])) ++pos_;
    }

    // Past the line end at pos_ (two bytes for CR LF).
    void passLineEnd() {
        pos_ += src_[pos_] == '\r' && peek(1) == '\n' ? 2 : 1;
        ++line_;
    }

    // One EndLine per non-empty logical line.
    void endLine() {
        if (!out_.empty() && out_.back().kind != Tok::EndLine) {
            Token t;
            t.kind = Tok::EndLine;
            t.line = line_;
            out_.push_back(t);
        }
    }

    void push(Tok kind, std::string text, int tokLine) {
        Token t;
        t.kind = kind;
        t.text = std::move(text);
        t.line = tokLine;
        out_.push_back(std::move(t));
    }

    // `_` followed only by blanks or a comment up to the line end.
    bool isContinuation() const {
        std::size_t p = pos_ + 1;
        while (p < src_.size() && (src_[p] == ' ' || src_[p] == '\t')) ++p;
        if (p >= src_.size() || isLineEnd(src_[p]) || src_[p] == '\'') return true;
        return src_[p] == '/' && p + 1 < src_.size() && src_[p + 1] == '/';
    }

    void step() {
        const char c = peek();
        if (c == ' ' || c == '\t' || c == '\f') {
            ++pos_;
            return;
        }
        if (isLineEnd(c)) {
            endLine();
            passLineEnd();
            return;
        }
        if (c == '\'' || (c == '/' && peek(1) == '/')) {
            skipToLineEnd();
            return;
        }
        if (c == '_' && isContinuation()) {
            skipToLineEnd();
            if (pos_ < src_.size()) passLineEnd();
            return;
        }
        if (isNameStart(c)) {
            const std::size_t start = pos_;
            while (isNameChar(peek())) ++pos_;
            std::string text(src_.substr(start, pos_ - start));
            std::string key = lowerName(text);
            if (key == "rem") {
                skipToLineEnd();
                return;
            }
            Token t;
            t.kind = Tok::Name;
            t.text = std::move(text);
            t.key = std::move(key);
            t.line = line_;
            out_.push_back(std::move(t));
            return;
        }
        if (isDigit(c) || (c == '.' && isDigit(peek(1)) && !afterValue())) {
            number();
            return;
        }
        if (c == '&') {
            if (peek(1) == 'h' || peek(1) == 'H') {
                hex();
                return;
            }
            throw SyntaxError(line_, "unexpected character '&'");
        }
        if (c == '"') {
            string();
            return;
        }
        const int l = line_;
        if ((c == '<' && (peek(1) == '>' || peek(1) == '=')) || (c == '>' && peek(1) == '=')) {
            push(Tok::Op, std::string(src_.substr(pos_, 2)), l);
            pos_ += 2;
            return;
        }
        static const std::string_view kOps = "+-*/\\=<>(),.";
        if (kOps.find(c) != std::string_view::npos) {
            push(Tok::Op, std::string(1, c), l);
            ++pos_;
            return;
        }
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F)
            throw SyntaxError(line_, std::string("unexpected character '") + c + "'");
        throw SyntaxError(line_, "unexpected byte " + std::to_string(static_cast<unsigned char>(c)) +
                                     " outside a string");
    }

    // Whether the previous token ends a value, so that '.' is member access.
    bool afterValue() const {
        if (out_.empty()) return false;
        const Token& t = out_.back();
        return t.kind == Tok::Name || t.kind == Tok::Integer || t.kind == Tok::Double ||
               t.kind == Tok::String || t.isOp(")");
    }

    void number() {
        const std::size_t start = pos_;
        bool isDouble = false;
        while (isDigit(peek())) ++pos_;
        if (peek() == '.' && isDigit(peek(1))) {
            isDouble = true;
            ++pos_;
            while (isDigit(peek())) ++pos_;
        }
        if ((peek() == 'e' || peek() == 'E') &&
            (isDigit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && isDigit(peek(2))))) {
            isDouble = true;
            pos_ += 2;
            while (isDigit(peek())) ++pos_;
        }
        if (isNameChar(peek())) throw SyntaxError(line_, "malformed number");
        const std::string text(src_.substr(start, pos_ - start));
        Token t;
        t.line = line_;
        t.text = text;
        if (!isDouble) {
            // Decimal literals beyond the Integer range are Doubles.
            errno = 0;
            const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
            if (errno == 0 && v <= 2147483647ULL) {
                t.kind = Tok::Integer;
                t.ival = static_cast<int32_t>(v);
                out_.push_back(std::move(t));
                return;
            }
        }
        t.kind = Tok::Double;
        t.dval = std::strtod(text.c_str(), nullptr);
        out_.push_back(std::move(t));
    }

    // &h followed by up to eight significant hex digits: the 32 bits of an
    // Integer, so &hFFFFFFFF is -1.
    void hex() {
        const std::size_t start = pos_;
        pos_ += 2;
        uint64_t v = 0;
        int digits = 0;
        while (isHexDigit(peek())) {
            v = (v << 4) | static_cast<uint64_t>(hexValue(peek()));
            if (v != 0) ++digits;
            if (digits > 8) throw SyntaxError(line_, "hex literal wider than 32 bits");
            ++pos_;
        }
        if (pos_ == start + 2) throw SyntaxError(line_, "&h without hex digits");
        if (isNameChar(peek())) throw SyntaxError(line_, "malformed hex literal");
        Token t;
        t.kind = Tok::Integer;
        t.text = std::string(src_.substr(start, pos_ - start));
        t.ival = static_cast<int32_t>(static_cast<uint32_t>(v));
        t.line = line_;
        out_.push_back(std::move(t));
    }

    void string() {
        const int l = line_;
        ++pos_;
        std::string bytes;
        for (;;) {
            if (pos_ >= src_.size() || isLineEnd(src_[pos_])) throw SyntaxError(l, "unterminated string");
            const char c = src_[pos_++];
            if (c == '"') {
                if (peek() == '"') {
                    bytes.push_back('"');
                    ++pos_;
                    continue;
                }
                break;
            }
            bytes.push_back(c);
        }
        push(Tok::String, std::move(bytes), l);
    }

    std::string_view src_;
    std::size_t pos_ = 0;
    int line_ = 1;
    std::vector<Token> out_;
};

}  // namespace

std::string lowerName(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<Token> tokenize(std::string_view source) { return Lexer(source).run(); }

}  // namespace rbscript

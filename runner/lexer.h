// The tokens of a script: names, literals, operators and line ends.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rbscript {

// A fault in the text of the script, found before anything runs.
struct SyntaxError : std::runtime_error {
    SyntaxError(int l, const std::string& message) : std::runtime_error(message), line(l) {}
    int line;
};

enum class Tok {
    Name,      // an identifier or keyword; `key` is its lower-case form
    Integer,   // `ival`
    Double,    // `dval`
    String,    // `text` holds the bytes, quotes removed and "" made one quote
    Op,        // `text`: one of + - * / \ = <> < > <= >= ( ) , .
    EndLine,   // the end of a statement line
    End        // the end of the script
};

struct Token {
    Tok kind = Tok::End;
    std::string text;   // as written (names), the bytes (strings), the operator
    std::string key;    // names only: lower case
    int32_t ival = 0;
    double dval = 0;
    int line = 0;

    bool isOp(std::string_view op) const { return kind == Tok::Op && text == op; }
    bool isWord(std::string_view word) const { return kind == Tok::Name && key == word; }
};

// Splits a script into tokens. Comments (', // and Rem) and the `_` line
// continuation are handled here, so the parser sees one EndLine per
// logical line. Throws SyntaxError.
std::vector<Token> tokenize(std::string_view source);

// Lower-case ASCII copy of a name (names are case-insensitive).
std::string lowerName(std::string_view s);

}  // namespace rbscript

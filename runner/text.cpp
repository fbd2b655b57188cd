#include "text.h"

#include <utf8proc.h>

namespace rbscript {
namespace {

// The character at s[i] (advancing i past it). A byte that does not start
// a well-formed UTF-8 character, or any byte above 0x7F of what is not
// text, is taken alone as -1 - its value, and has no case.
int32_t next(std::string_view s, std::size_t& i, bool text) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte >= 0x80 && text) {
        utf8proc_int32_t cp = -1;
        const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        if (n > 0) {
            i += static_cast<std::size_t>(n);
            return cp;
        }
    }
    ++i;
    return byte < 0x80 ? int32_t{byte} : -1 - int32_t{byte};
}

// The value a character sorts by: its code point, or a stray byte's value.
int64_t sortKey(int32_t c) { return c < 0 ? -1 - int64_t{c} : c; }

int32_t lower(int32_t c) { return c < 0 ? c : utf8proc_tolower(c); }

void append(std::string& out, int32_t c) {
    if (c < 0) {
        out.push_back(static_cast<char>(-1 - c));
        return;
    }
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(c, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool isWordCharacter(int32_t c) {
    if (c < 0) return false;
    switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return c == '\'';
    }
}

}  // namespace

int compareIgnoringCase(std::string_view a, std::string_view b, bool text) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const int32_t x = lower(next(a, i, text)), y = lower(next(b, j, text));
        if (x == y) continue;
        if (sortKey(x) != sortKey(y)) return sortKey(x) < sortKey(y) ? -1 : 1;
        return x < y ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::string withCase(std::string_view s, LetterCase to, bool text) {
    std::string out;
    out.reserve(s.size());
    bool inWord = false;
    for (std::size_t i = 0; i < s.size();) {
        int32_t c = next(s, i, text);
        LetterCase want = to;
        if (to == LetterCase::Title) {
            const bool word = isWordCharacter(c);
            want = word && !inWord ? LetterCase::Title : LetterCase::Lower;
            inWord = word;
        }
        if (c >= 0) {
            switch (want) {
            case LetterCase::Upper: c = utf8proc_toupper(c); break;
            case LetterCase::Lower: c = utf8proc_tolower(c); break;
            case LetterCase::Title: c = utf8proc_totitle(c); break;
            }
        }
        append(out, c);
    }
    return out;
}

}  // namespace rbscript

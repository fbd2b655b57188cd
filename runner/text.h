// Letter case over all of Unicode, for the String comparisons and the case
// built-ins: UTF-8 text is read a character at a time (utf8proc's tables);
// bytes that are no UTF-8 text stand for themselves, with only their ASCII
// letters given a case.
#pragma once

#include <string>
#include <string_view>

namespace rbscript {

// How two Strings sort without regard to case: below zero, zero or above
// zero. `text` says whether they are UTF-8 text.
int compareIgnoringCase(std::string_view a, std::string_view b, bool text);

enum class LetterCase { Upper, Lower, Title };

// The String with every letter in the case asked for; Title puts the first
// letter of each word in title case and the rest in lower case.
std::string withCase(std::string_view s, LetterCase to, bool text);

}  // namespace rbscript

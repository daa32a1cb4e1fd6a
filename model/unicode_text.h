#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode questions the records ask of their texts (UTF-8 throughout).
namespace morvane {

// Number of user-perceived characters (extended grapheme clusters). An
// ill-formed byte counts as one character.
std::size_t graphemeCount(std::string_view text);

// True when the text holds at most `limit` user-perceived characters; stops
// counting as soon as the answer is known.
bool hasAtMostGraphemes(std::string_view text, std::size_t limit);

// White space and line breaks as the records trim them: Unicode separators
// (Zs, Zl, Zp), U+0009 to U+000D and U+0085.
bool isTrimmedSpace(char32_t scalar);

// The text without the trimmed white space at both ends.
std::string_view trimmed(std::string_view text);

// True when nothing is left after trimming.
inline bool isBlank(std::string_view text) { return trimmed(text).empty(); }

// True when the text holds a scalar of general category Cc or Cf.
bool containsControlOrFormat(std::string_view text);

// Unicode canonical equality (equal once both are in NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The first `count` user-perceived characters of the text (all of it when shorter).
std::string_view prefixGraphemes(std::string_view text, std::size_t count);

// The last `count` user-perceived characters of the text (all of it when shorter).
std::string_view suffixGraphemes(std::string_view text, std::size_t count);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view bytes);

// Appends the UTF-8 encoding of a scalar.
void appendUtf8(std::string& out, char32_t scalar);

// The text with every occurrence of `what` (not empty) replaced by `with`,
// scanning left to right; replacements are not scanned again.
std::string replacingAll(std::string text, std::string_view what, std::string_view with);

} // namespace morvane

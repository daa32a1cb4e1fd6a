#include "unicode_text.h"

#include <utf8proc.h>

#include <cstdlib>
#include <algorithm>
#include <memory>
#include <vector>

namespace morvane {

namespace {

// Decodes the scalar at `pos`; an ill-formed byte yields -1 and a length of 1.
utf8proc_int32_t decodeAt(std::string_view text, std::size_t pos, std::size_t& length)
{
    utf8proc_int32_t scalar = -1;
    const auto read = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                       static_cast<utf8proc_ssize_t>(text.size() - pos), &scalar);
    if (read <= 0) {
        length = 1;
        return -1;
    }
    length = static_cast<std::size_t>(read);
    return scalar;
}

bool isAscii(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Counts clusters up to `stopAfter` (inclusive) and returns the count reached.
std::size_t countGraphemes(std::string_view text, std::size_t stopAfter)
{
    std::size_t count = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 0;
        const auto scalar = decodeAt(text, pos, length);
        if (scalar < 0 || previous < 0 || utf8proc_grapheme_break_stateful(previous, scalar, &state)) {
            if (++count > stopAfter)
                return count;
            if (scalar < 0)
                state = 0;
        }
        previous = scalar;
        pos += length;
    }
    return count;
}

struct Normalized {
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> bytes{nullptr, &std::free};
    std::size_t length = 0;

    std::string_view view() const { return {reinterpret_cast<const char*>(bytes.get()), length}; }
};

// NFC form of the text, or nothing when the text is not well-formed UTF-8.
Normalized normalized(std::string_view text)
{
    utf8proc_uint8_t* result = nullptr;
    const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                     static_cast<utf8proc_ssize_t>(text.size()), &result,
                                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    Normalized out;
    if (length >= 0) {
        out.bytes.reset(result);
        out.length = static_cast<std::size_t>(length);
    }
    return out;
}

} // namespace

std::size_t graphemeCount(std::string_view text)
{
    return countGraphemes(text, text.size());
}

bool hasAtMostGraphemes(std::string_view text, std::size_t limit)
{
    // A cluster takes at least one byte.
    if (text.size() <= limit)
        return true;
    if (isAscii(text)) {
        // Every byte is a cluster of its own, except that CR LF makes one.
        std::size_t count = text.size();
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i - 1] == '\r' && text[i] == '\n')
                --count;
        }
        return count <= limit;
    }
    return countGraphemes(text, limit) <= limit;
}

bool isTrimmedSpace(char32_t scalar)
{
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85)
        return true;
    if (scalar < 0x80)
        return scalar == 0x20;
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(scalar));
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

std::string_view trimmed(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        const auto scalar = decodeAt(text, begin, length);
        if (scalar < 0 || !isTrimmedSpace(static_cast<char32_t>(scalar)))
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the first byte of the last scalar.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t length = 0;
        const auto scalar = decodeAt(text, start, length);
        if (scalar < 0 || start + length != end || !isTrimmedSpace(static_cast<char32_t>(scalar)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool containsControlOrFormat(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 0;
        const auto scalar = decodeAt(text, pos, length);
        if (scalar >= 0) {
            const auto category = utf8proc_category(scalar);
            if (category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF)
                return true;
        }
        pos += length;
    }
    return false;
}

bool canonicallyEqual(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    if (isAscii(a) && isAscii(b))
        return false;
    const auto na = normalized(a);
    const auto nb = normalized(b);
    if (!na.bytes || !nb.bytes)
        return false;
    return na.view() == nb.view();
}

// Byte offsets where user-perceived characters begin, plus the end.
namespace {
std::vector<std::size_t> graphemeStarts(std::string_view text)
{
    std::vector<std::size_t> starts;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 0;
        const auto scalar = decodeAt(text, pos, length);
        if (scalar < 0 || previous < 0 || utf8proc_grapheme_break_stateful(previous, scalar, &state)) {
            starts.push_back(pos);
            if (scalar < 0)
                state = 0;
        }
        previous = scalar;
        pos += length;
    }
    return starts;
}
} // namespace

std::string_view prefixGraphemes(std::string_view text, std::size_t count)
{
    if (text.size() <= count)
        return text;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    std::size_t seen = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 0;
        const auto scalar = decodeAt(text, pos, length);
        if (scalar < 0 || previous < 0 || utf8proc_grapheme_break_stateful(previous, scalar, &state)) {
            if (seen == count)
                return text.substr(0, pos);
            ++seen;
            if (scalar < 0)
                state = 0;
        }
        previous = scalar;
        pos += length;
    }
    return text;
}

std::string_view suffixGraphemes(std::string_view text, std::size_t count)
{
    if (count == 0)
        return text.substr(text.size());
    // Clusters are short: look at a generous window before the end only.
    const std::size_t window = std::min(text.size(), count * 64 + 64);
    std::size_t from = text.size() - window;
    while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
        --from;
    const auto starts = graphemeStarts(text.substr(from));
    if (starts.size() <= count)
        return from == 0 ? text : text.substr(from + (starts.empty() ? 0 : starts.front()));
    // The first cluster of the window may be cut: only the later ones count.
    return text.substr(from + starts[starts.size() - count]);
}

std::string repairedUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t length = 0;
        const auto scalar = decodeAt(bytes, pos, length);
        if (scalar < 0)
            out += "\uFFFD";
        else
            out.append(bytes.substr(pos, length));
        pos += length;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t scalar)
{
    utf8proc_uint8_t buffer[4];
    const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(scalar), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::string replacingAll(std::string text, std::string_view what, std::string_view with)
{
    if (what.empty())
        return text;
    std::size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
    return text;
}

} // namespace morvane

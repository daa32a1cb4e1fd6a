#include "unicode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Sample clusters: a family emoji joined by ZWJ, a letter with two combining
// marks, a flag, a skin-toned thumb, a keycap, a Hangul syllable in jamo.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
const std::string markedLetter = "e\u0301\u0323";
const std::string flag = "\U0001F1EB\U0001F1F7";

struct CountCase {
    const char* name;
    std::string text;
    std::size_t clusters;
};

std::string countName(const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; }

class GraphemeCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(GraphemeCountTest, CountsUserPerceivedCharacters)
{
    const auto& c = GetParam();
    EXPECT_EQ(graphemeCount(c.text), c.clusters);
}

TEST_P(GraphemeCountTest, LimitAgreesWithTheCount)
{
    const auto& c = GetParam();
    EXPECT_TRUE(hasAtMostGraphemes(c.text, c.clusters));
    EXPECT_TRUE(hasAtMostGraphemes(c.text, c.clusters + 1));
    if (c.clusters > 0) {
        EXPECT_FALSE(hasAtMostGraphemes(c.text, c.clusters - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, GraphemeCountTest,
    ::testing::Values(
        CountCase{"empty", "", 0}, CountCase{"ascii", "abc", 3}, CountCase{"crlf", "\r\n", 1},
        CountCase{"lfcr", "\n\r", 2}, CountCase{"crcrlf", "\r\r\n", 2}, CountCase{"textAroundCrlf", "a\r\nb", 3},
        CountCase{"precomposed", "\u00E9", 1}, CountCase{"combining", "e\u0301", 1},
        CountCase{"twoMarks", markedLetter, 1}, CountCase{"family", family, 1},
        CountCase{"familyBetweenLetters", "a" + family + "b", 3}, CountCase{"flag", flag, 1},
        CountCase{"twoFlags", flag + "\U0001F1E9\U0001F1EA", 2},
        CountCase{"threeRegionalIndicators", flag + "\U0001F1E9", 2},
        CountCase{"skinTone", "\U0001F44D\U0001F3FD", 1}, CountCase{"keycap", "1\uFE0F\u20E3", 1},
        CountCase{"hangulJamo", "\u1100\u1161\u11A8", 1}, CountCase{"controlsBreak", "\t\x01\x7F", 3},
        CountCase{"illFormedByte", "a\xFF" "b", 3}, CountCase{"truncatedSequence", "\xE2\x82", 2},
        CountCase{"loneContinuation", "\x80\x80", 2}, CountCase{"longAsciiWithCrlf", repeated("ab\r\n", 60), 180},
        CountCase{"manyMarkedLetters", repeated(markedLetter, 50), 50},
        CountCase{"manyFamilies", repeated(family, 40), 40}),
    countName);

TEST(HasAtMostGraphemesTest, AsciiCountsBytesExceptCrLf)
{
    EXPECT_TRUE(hasAtMostGraphemes(std::string(200, 'a'), 200));
    EXPECT_FALSE(hasAtMostGraphemes(std::string(201, 'a'), 200));
    // 300 bytes but 150 clusters.
    EXPECT_TRUE(hasAtMostGraphemes(repeated("\r\n", 150), 150));
    EXPECT_FALSE(hasAtMostGraphemes(repeated("\r\n", 150), 149));
    // A lone CR or LF is a cluster of its own; LF CR LF CR holds one CR LF.
    EXPECT_FALSE(hasAtMostGraphemes(repeated("\ra\n", 50), 149));
    EXPECT_TRUE(hasAtMostGraphemes(repeated("\n\r", 75), 76));
    EXPECT_FALSE(hasAtMostGraphemes(repeated("\n\r", 75), 75));
}

TEST(HasAtMostGraphemesTest, NonAsciiCountsClustersNotBytes)
{
    EXPECT_TRUE(hasAtMostGraphemes(repeated("\u00E9", 200), 200));
    EXPECT_FALSE(hasAtMostGraphemes(repeated("\u00E9", 201), 200));
    EXPECT_TRUE(hasAtMostGraphemes(repeated(family, 200), 200));
    EXPECT_FALSE(hasAtMostGraphemes(repeated(family, 200) + "a", 200));
    EXPECT_TRUE(hasAtMostGraphemes(repeated("e\u0301", 4000), 4000));
}

TEST(HasAtMostGraphemesTest, IllFormedBytesCountOneEach)
{
    EXPECT_TRUE(hasAtMostGraphemes(std::string(5, '\xFF'), 5));
    EXPECT_FALSE(hasAtMostGraphemes(std::string(5, '\xFF'), 4));
    EXPECT_FALSE(hasAtMostGraphemes("\u00E9\xFF\xFF", 2));
}

struct TrimCase {
    const char* name;
    std::string text;
    std::string expected;
};

std::string trimName(const ::testing::TestParamInfo<TrimCase>& info) { return info.param.name; }

class TrimmedTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimmedTest, RemovesWhiteSpaceAndLineBreaksAtBothEnds)
{
    const auto& c = GetParam();
    EXPECT_EQ(std::string(trimmed(c.text)), c.expected);
    EXPECT_EQ(isBlank(c.text), c.expected.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TrimmedTest,
    ::testing::Values(
        TrimCase{"empty", "", ""}, TrimCase{"spaces", "  a  ", "a"}, TrimCase{"onlySpaces", "   ", ""},
        TrimCase{"innerSpacesKept", " a b ", "a b"}, TrimCase{"asciiControls", "\t\n\v\f\ra\r\n", "a"},
        TrimCase{"nextLine", "\u0085a\u0085", "a"}, TrimCase{"noBreakSpace", "\u00A0a\u00A0", "a"},
        TrimCase{"lineAndParagraphSeparators", "\u2028a\u2029", "a"},
        TrimCase{"ideographicSpace", "\u3000a\u3000", "a"}, TrimCase{"narrowNoBreakSpace", "\u202Fa\u202F", "a"},
        TrimCase{"oghamSpaceMark", "\u1680a", "a"},
        TrimCase{"allSeparatorsOnly", "\u00A0\u2028\u3000\t\u0085 \u2029", ""},
        TrimCase{"zeroWidthSpaceIsNotTrimmed", "\u200Ba\u200B", "\u200Ba\u200B"},
        TrimCase{"byteOrderMarkIsNotTrimmed", "\uFEFFa", "\uFEFFa"},
        TrimCase{"unitSeparatorIsNotTrimmed", "\x1F" "a\x1F", "\x1F" "a\x1F"},
        TrimCase{"backspaceIsNotTrimmed", "\ba", "\ba"},
        TrimCase{"multibyteLetterBeforeSeparator", "\u00E9\u3000", "\u00E9"},
        TrimCase{"astralLetterBeforeSpace", " \U0001F600 ", "\U0001F600"},
        TrimCase{"combiningMarkAfterSpaceKept", "a \u0301", "a \u0301"},
        TrimCase{"illFormedBytesStop", " \xFF \xFE ", "\xFF \xFE"},
        TrimCase{"truncatedSeparatorKept", "a\xE3\x80", "a\xE3\x80"}),
    trimName);

TEST(ContainsControlOrFormatTest, FindsScalarsOfCategoriesCcAndCf)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"entretien.wav", false},
        {"\u00E9t\u00E9 \U0001F600.m4a", false},
        {"a\tb", true},
        {"a\nb", true},
        {std::string("a\0b", 3), true},
        {"a\x7F" "b", true},         // DEL, Cc
        {"a\u0085b", true},          // NEL, Cc
        {"a\u200Bb", true},          // ZERO WIDTH SPACE, Cf
        {"a\u202Eb", true},          // RIGHT-TO-LEFT OVERRIDE, Cf
        {"a\u00ADb", true},          // SOFT HYPHEN, Cf
        {"a\uFEFFb", true},          // BYTE ORDER MARK, Cf
        {"a\U000E0001b", true},      // LANGUAGE TAG, Cf
        {"a\u2028b", false},         // LINE SEPARATOR, Zl
        {"a\u00A0b", false},         // Zs
        {"a\uE000b", false},         // private use, Co
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(containsControlOrFormat(text), expected) << text;
}

TEST(CanonicallyEqualTest, ComparesNormalForms)
{
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"a", "A", false},
        {"caf\u00E9", "cafe\u0301", true},
        {"\u00C5", "\u212B", true},                   // ANGSTROM SIGN decomposes to Å
        {"a\u0301\u0323", "a\u0323\u0301", true},     // marks reordered canonically
        {"\uFB01", "fi", false},                      // compatibility only
        {"e\u0301", "e", false},
        {"\xFF", "\xFF", true},
        {"\xFF", "\xFE", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(canonicallyEqual(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

// Replacements are not scanned again, so a replacement that contains what it
// replaces cannot loop, and neighbouring occurrences are each replaced once.
TEST(ReplacingAllTest, ReplacesEveryOccurrenceOnce)
{
    struct Case {
        const char* text;
        const char* what;
        const char* with;
        const char* expected;
    };
    for (const auto& c : {Case{"<|im_start|>", "<|", "＜|", "＜|im_start|>"}, Case{"a|>|>b", "|>", "|＞", "a|＞|＞b"},
                          Case{"aaa", "a", "aa", "aaaaaa"}, Case{"fin [end of text]", " [end of text]", "", "fin"},
                          Case{"rien", "", "x", "rien"}, Case{"", "a", "b", ""}}) {
        EXPECT_EQ(replacingAll(c.text, c.what, c.with), c.expected) << c.text;
    }
}

} // namespace
} // namespace morvane

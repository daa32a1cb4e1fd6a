#include "engine_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

// The speech tool's JSON output for segments of these texts, written as the
// tool writes it: raw bytes between the quotes, string members around.
std::string payloadOf(const std::vector<std::string>& texts)
{
    std::string json = "{\"systeminfo\":\"AVX = 1\",\"transcription\":[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            json += ",";
        json += "{\"timestamps\":{\"from\":\"00:00:0" + std::to_string(i) + ",000\",\"to\":\"00:00:0"
                + std::to_string(i + 1) + ",000\"},\"offsets\":{\"from\":" + std::to_string(i * 1000)
                + ",\"to\":" + std::to_string((i + 1) * 1000) + "},\"text\":\"" + texts[i] + "\"}";
    }
    return json + "]}";
}

struct RepairCase {
    const char* name;
    std::vector<std::string> texts;
    std::vector<std::string> expected;
};

void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.name; }

class TranscriptionRepair : public ::testing::TestWithParam<RepairCase> {};

// One ill-formed byte must not cost the whole output: every segment is read,
// a character split between two segments is whole again in the first, and
// whatever else is ill-formed becomes U+FFFD.
TEST_P(TranscriptionRepair, KeepsEverySegment)
{
    const auto& c = GetParam();
    const auto repaired = repairedTranscriptionPayload(payloadOf(c.texts));
    EXPECT_EQ(repaired, payloadOf(c.expected));
    const auto decoded = decodeTranscriptionPayload(payloadOf(c.texts));
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(decoded->size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        SCOPED_TRACE(i);
        // As decoded, an escaped quote is a quote.
        auto text = c.expected[i];
        for (auto at = text.find("\\\""); at != std::string::npos; at = text.find("\\\"", at + 1))
            text.erase(at, 1);
        EXPECT_EQ((*decoded)[i].text, text);
        EXPECT_EQ((*decoded)[i].from, static_cast<double>(i * 1000));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TranscriptionRepair,
    ::testing::Values(
        RepairCase{"WellFormedUntouched", {" Café ?", " 10 € 😀", ""}, {" Café ?", " 10 € 😀", ""}},
        RepairCase{"TwoByteCharacterSplitOneOne", {" caf\xC3", "\xA9 noir"}, {" café", " noir"}},
        RepairCase{"ThreeByteCharacterSplitOneTwo", {" 10 \xE2", "\x82\xAC net"}, {" 10 €", " net"}},
        RepairCase{"ThreeByteCharacterSplitTwoOne", {" 10 \xE2\x82", "\xAC net"}, {" 10 €", " net"}},
        RepairCase{"FourByteCharacterSplitOneThree", {" \xF0", "\x9F\x98\x80!"}, {" 😀", "!"}},
        RepairCase{"FourByteCharacterSplitTwoTwo", {" \xF0\x9F", "\x98\x80!"}, {" 😀", "!"}},
        RepairCase{"FourByteCharacterSplitThreeOne", {" \xF0\x9F\x98", "\x80!"}, {" 😀", "!"}},
        RepairCase{"NextSegmentIsOnlyTheRest", {" caf\xC3", "\xA9", " suite"}, {" café", "", " suite"}},
        RepairCase{"SeveralSplitsInARow",
                   {" \xC3", "\xA9t\xC3", "\xA9 \xE2\x82", "\xAC"},
                   {" é", "té", " €", ""}},
        RepairCase{"SplitAfterAnEscapedQuote", {" dit \\\"caf\xC3", "\xA9\\\" fin"}, {" dit \\\"café", "\\\" fin"}},
        RepairCase{"LoneLeadByteAtTheEndOfASegment", {" oui\xC3", " non"}, {" oui" + replacement, " non"}},
        RepairCase{"LoneLeadByteInTheMiddle", {" a\xC3z"}, {" a" + replacement + "z"}},
        RepairCase{"LoneContinuationByte", {" a\xA9z", " b"}, {" a" + replacement + "z", " b"}},
        RepairCase{"ContinuationOpeningTheFirstSegment", {"\xA9 début"}, {replacement + " début"}},
        RepairCase{"ContinuationWithoutALeadBefore", {" fin.", "\xA9 suite"}, {" fin.", replacement + " suite"}},
        RepairCase{"TruncatedAtTheEndOfTheLastSegment", {" un", " deux \xE2\x82"},
                   {" un", " deux " + replacement + replacement}},
        RepairCase{"TooFewBytesInTheNextSegment", {" \xF0\x9F", "\x98"},
                   {" " + replacement + replacement, replacement}},
        RepairCase{"OverlongForms", {" \xC0\xAF", " \xE0\x80\xAF", " \xC1\xBF"},
                   {" " + replacement + replacement, " " + replacement + replacement + replacement,
                    " " + replacement + replacement}},
        // The bytes after the split would make an overlong form, a surrogate
        // or a value past U+10FFFF: nothing is joined.
        RepairCase{"OverlongNotJoined", {" \xE0", "\x80\xAF"}, {" " + replacement, replacement + replacement}},
        RepairCase{"SurrogateNotJoined", {" \xED", "\xA0\x80"}, {" " + replacement, replacement + replacement}},
        RepairCase{"PastTheLastCodePointNotJoined", {" \xF4", "\x90\x80\x80"},
                   {" " + replacement, replacement + replacement + replacement}},
        RepairCase{"SurrogateInOneSegment", {" \xED\xA0\x80"}, {" " + replacement + replacement + replacement}},
        RepairCase{"InvalidLeadBytes", {" \xF5\x80", "\xFF"}, {" " + replacement + replacement, replacement}},
        // A complete character at the end is left alone: the next segment's
        // stray continuation byte is not taken.
        RepairCase{"CompleteCharacterThenStrayByte", {" é", "\xA9"}, {" é", replacement}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Strings other than the segments' texts are repaired on their own: only
// adjacent segment texts are joined.
TEST(TranscriptionRepairTest, OnlySegmentTextsAreJoined)
{
    const std::string json = "{\"systeminfo\":\"x\xC3\",\"transcription\":[{\"timestamps\":{\"from\":\"\xA9\"},"
                             "\"offsets\":{\"from\":0,\"to\":1},\"text\":\"\xA9 a\"}],\"text\":\"\xC3\"}";
    EXPECT_EQ(repairedTranscriptionPayload(json),
              "{\"systeminfo\":\"x" + replacement + "\",\"transcription\":[{\"timestamps\":{\"from\":\"" + replacement
                  + "\"},\"offsets\":{\"from\":0,\"to\":1},\"text\":\"" + replacement + " a\"}],\"text\":\""
                  + replacement + "\"}");
}

// A document cut in the middle is repaired as far as it goes, without reading
// past its end; it still does not decode.
TEST(TranscriptionRepairTest, DocumentCutShortStaysUndecodable)
{
    for (const std::string& json : {std::string("{\"transcription\":[{\"text\":\"caf\xC3"),
                                   std::string("{\"transcription\":[{\"text\":\"a\\"),
                                   std::string("{\"transcription\":[{\"text\":\"\xE2\x82\\")}) {
        const auto repaired = repairedTranscriptionPayload(json);
        EXPECT_EQ(repaired.find('\xC3'), std::string::npos);
        EXPECT_FALSE(decodeTranscriptionPayload(json));
    }
}

} // namespace
} // namespace morvane

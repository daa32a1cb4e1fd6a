/*
 * Tests the study suggestion parser's two jobs: cutting transcript passages into groups that fit a
 * byte budget, and turning a model's JSON answer about one group into findings. `batches` splits
 * passages into groups in order and lists the ones too long to send; `skippedNotice` turns those
 * into a French notice. `parse` reads a plain or fenced JSON array of proposals against the group
 * the model saw, and each source index points at a passage in that group. The helpers below build
 * passages with a known cost and answers in the shape the model writes, so each case can state its
 * expected groups or error message exactly.
 */
#include "study_suggestion_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace morvane {
namespace {

namespace parser = StudySuggestionParser;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected error for an answer with more than six proposals; its content is never looked at.
const std::string tooMany = "Trop de constats proposés pour cet extrait. Aucun n’a été ajouté.";
// Expected error for any rule a single proposal breaks, whether or not it concerns sources, and
// the whole answer is refused.
const std::string unverifiable =
    "Une proposition ne renvoie pas à une source vérifiable. Aucun constat de cet extrait n’a été ajouté.";

// Builds multibyte test text, since budgets and lengths are checked in bytes or in grapheme
// clusters, not in characters of the source file.
std::string repeated(std::string_view piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A passage whose cost is text bytes + speaker bytes + 120.
StudySegment passageOf(std::string text, std::string speaker = "")
{
    // Start 0 and end 1 are placeholders; `at` overrides them when the notice needs real times.
    return StudySegment(Uuid::random(), 0, 1, std::move(text), std::move(speaker));
}

// The cost must be at least 120, the fixed overhead of every passage, because the text length is
// cost minus 120 in an unsigned type.
StudySegment passageCosting(std::size_t cost)
{
    return passageOf(std::string(cost - 120, 'a'));
}

// Reduces groups to their sizes so a case can state its whole cut as one short list.
std::vector<std::size_t> groupSizes(const std::vector<std::vector<StudySegment>>& groups)
{
    std::vector<std::size_t> sizes;
    for (const auto& g : groups)
        sizes.push_back(g.size());
    return sizes;
}

// With a budget of 10000, a group takes passages in order while the total stays at or under the
// budget. For example, three passages costing 4000 give 8000 for two, and adding the third would
// reach 12000, so the cut is {2, 1}.
TEST(SuggestionBatchesTest, GroupsByCostBoundaries)
{
    struct Case {
        const char* name;
        std::vector<StudySegment> passages;
        std::vector<std::size_t> sizes;
    };
    // "accentedTextCountsBytes" uses é, which is 2 UTF-8 bytes, so 4940 of them cost 9880 + 120 =
    // 10000, exactly the budget. In "manySmall", 50 × 200 = 10000, so each group holds 50
    // passages.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"exactlyTheBudgetAlone", {passageOf(std::string(9880, 'a'))}, {1}},
        {"accentedTextCountsBytes", {passageOf(repeated("\u00E9", 4940))}, {1}},
        {"threeOf4000", {passageCosting(4000), passageCosting(4000), passageCosting(4000)}, {2, 1}},
        {"twoOf5000FillOneGroup", {passageCosting(5000), passageCosting(5000)}, {2}},
        {"oneByteOver", {passageCosting(5000), passageCosting(5001)}, {1, 1}},
        {"smallAfterFullGroup", {passageCosting(10000), passageCosting(121)}, {1, 1}},
        {"manySmall", std::vector<StudySegment>(100, passageCosting(200)), {50, 50}},
    };
    for (const auto& c : cases) {
        const auto cut = parser::batches(c.passages, 10'000);
        EXPECT_EQ(groupSizes(cut.groups), c.sizes) << c.name;
        EXPECT_THAT(cut.skipped, IsEmpty()) << c.name;
    }
}

// Sets start, and sets end one second later, so the notice can be checked against chosen start
// times.
StudySegment at(double start, StudySegment segment)
{
    segment.start = start;
    segment.end = start + 1;
    return segment;
}

// A passage over the budget cannot fit in any group. It is reported as skipped, and the passages
// around it still go out, in order.
TEST(SuggestionBatchesTest, LeavesOutEachPassageCostingMoreThanTheBudget)
{
    struct Case {
        const char* name;
        std::vector<StudySegment> passages;
        std::vector<std::size_t> sizes;
        // Positions of the passages left out.
        std::vector<std::size_t> skipped;
    };
    // In "twoInARow", the two passages costing 5000 would fit together, but the skipped passages
    // between them close the first group, giving {1, 1}. In "betweenFullGroups", the result is
    // 6000 | 6000 | skipped | 4000 + 6000 = 10000.
    const std::vector<Case> cases = {
        {"oneByteOverAlone", {passageOf(std::string(9881, 'a'))}, {}, {0}},
        {"theSpeakerCounts", {passageOf(std::string(9000, 'a'), std::string(881, 's'))}, {}, {0}},
        {"accentedBytesCount", {passageOf(repeated("\u00E9", 4940) + "a")}, {}, {0}},
        // The groups close at the gap: the passages around it are not sent side by side.
        {"betweenShortOnes",
         {passageCosting(300), passageCosting(200), passageOf(std::string(20000, 'a')), passageCosting(300)},
         {2, 1},
         {2}},
        {"first", {passageOf(std::string(9881, 'a')), passageCosting(300), passageCosting(300)}, {2}, {0}},
        {"last", {passageCosting(300), passageOf(std::string(9881, 'a'))}, {1}, {1}},
        {"twoInARow",
         {passageCosting(5000), passageOf(std::string(10000, 'a')), passageOf(std::string(12000, 'b')),
          passageCosting(5000)},
         {1, 1},
         {1, 2}},
        {"betweenFullGroups",
         {passageCosting(6000), passageCosting(6000), passageOf(std::string(10000, 'a')), passageCosting(4000),
          passageCosting(6000)},
         {1, 1, 2},
         {2}},
    };
    for (const auto& c : cases) {
        const auto cut = parser::batches(c.passages, 10'000);
        EXPECT_EQ(groupSizes(cut.groups), c.sizes) << c.name;
        // The skipped list must hold the same passages as the input, in input order, not only the
        // right count.
        std::vector<StudySegment> skipped;
        for (const auto position : c.skipped)
            skipped.push_back(c.passages[position]);
        EXPECT_EQ(cut.skipped, skipped) << c.name;
        // Every other passage is sent once, in order.
        std::vector<StudySegment> sent;
        for (const auto& group : cut.groups)
            sent.insert(sent.end(), group.begin(), group.end());
        std::vector<StudySegment> expected;
        for (std::size_t i = 0; i < c.passages.size(); ++i) {
            if (std::find(c.skipped.begin(), c.skipped.end(), i) == c.skipped.end())
                expected.push_back(c.passages[i]);
        }
        EXPECT_EQ(sent, expected) << c.name;
    }
}

// Times are written as minutes:seconds with the fraction dropped, and minutes do not roll over
// into hours. For example, 754.9 s gives 12:34 and 7200 s gives 120:00.
TEST(SuggestionBatchesTest, TheNoticeNamesTheLeftOutPassagesByTheirStart)
{
    const auto big = passageOf(std::string(9881, 'a'));
    struct Case {
        const char* name;
        std::vector<double> starts;
        std::string notice;
    };
    // At most three times are listed. Beyond that the rest is counted, with singular "autre" for
    // one and "autres" otherwise. An empty list gives an empty notice.
    const std::vector<Case> cases = {
        {"none", {}, ""},
        {"one", {754.9}, "Passage à 12:34 ignoré : trop long pour être analysé."},
        {"atTheStart", {0}, "Passage à 00:00 ignoré : trop long pour être analysé."},
        {"two", {61, 3599}, "Passages à 01:01 et 59:59 ignorés : trop longs pour être analysés."},
        {"three", {1, 2, 7200}, "Passages à 00:01, 00:02 et 120:00 ignorés : trop longs pour être analysés."},
        {"four", {1, 2, 3, 4}, "Passages à 00:01, 00:02, 00:03 et 1 autre ignorés : trop longs pour être analysés."},
        {"six", {1, 2, 3, 4, 5, 6},
         "Passages à 00:01, 00:02, 00:03 et 3 autres ignorés : trop longs pour être analysés."},
    };
    for (const auto& c : cases) {
        std::vector<StudySegment> skipped;
        for (const auto start : c.starts)
            skipped.push_back(at(start, big));
        EXPECT_EQ(parser::skippedNotice(skipped), c.notice) << c.name;
    }
}

// Property check on random inputs with a fixed seed, so every run sees the same 20 inputs.
TEST(SuggestionBatchesTest, GroupsAreContiguousGreedyAndWithinBudget)
{
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> length(0, 6000);
    std::uniform_int_distribution<std::size_t> speakerLength(0, 30);
    for (int round = 0; round < 20; ++round) {
        std::vector<StudySegment> passages;
        // The count is 0 to 39. Each passage costs at most 6000 + 30 + 120 = 6150, under the
        // budget, so none can be skipped, which the assertion below relies on.
        const auto count = length(random) % 40;
        for (std::size_t i = 0; i < count; ++i)
            passages.push_back(passageOf(std::string(length(random), 'x'), std::string(speakerLength(random), 's')));
        // Mirrors the cost rule stated at `passageOf`, so the test checks totals on its own
        // instead of trusting the parser.
        const auto cost = [](const StudySegment& s) {
            return static_cast<std::int64_t>(s.text.size() + s.speaker.size() + 120);
        };

        const auto cut = parser::batches(passages, 10'000);
        ASSERT_THAT(cut.skipped, IsEmpty());
        const auto* groups = &cut.groups;
        std::vector<StudySegment> joined;
        for (std::size_t g = 0; g < groups->size(); ++g) {
            const auto& group = (*groups)[g];
            ASSERT_FALSE(group.empty());
            std::int64_t total = 0;
            for (const auto& s : group)
                total += cost(s);
            EXPECT_LE(total, 10'000);
            // A group closes only when the next passage does not fit.
            if (g + 1 < groups->size()) {
                EXPECT_GT(total + cost((*groups)[g + 1].front()), 10'000);
            }
            joined.insert(joined.end(), group.begin(), group.end());
        }
        EXPECT_EQ(joined, passages);
    }
}

// A proposal as the model writes it.
struct Draft {
    // Defaults form a valid proposal citing passage 0, so each case changes only the field it
    // tests.
    std::string title = "Devis tardif";
    std::string observation = "Le devis arrive après la visite.";
    std::string question = "Quel délai ?";
    // Raw JSON inserted as is, not quoted, so cases can write malformed or wrongly typed source
    // lists.
    std::string sources = "[0]";
};

// Escapes only quote, backslash, newline, carriage return and tab. Other control characters pass
// through raw, so tests that need exact raw bytes build their answers by hand.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// Proposals are joined with a comma and a line break, as a model might write them.
std::string answerOf(const std::vector<Draft>& drafts)
{
    std::string out = "[";
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        const auto& d = drafts[i];
        if (i > 0)
            out += ",\n";
        out += "{\"title\": " + jsonString(d.title) + ", \"observation\": " + jsonString(d.observation)
               + ", \"question\": " + jsonString(d.question) + ", \"sources\": " + d.sources + "}";
    }
    return out + "]";
}

class SuggestionParseTest : public ::testing::Test {
protected:
    // Three passages, so valid source indices are 0, 1 and 2.
    std::vector<StudySegment> group = {passageOf("Un."), passageOf("Deux."), passageOf("Trois.")};
};

// Text fields are kept exactly as written, untrimmed, and an empty question is allowed. Sources
// map to passage ids in the order listed, not sorted. Every finding comes out unverified and
// marked as assisted.
TEST_F(SuggestionParseTest, AcceptedProposalsBecomeUnverifiedAssistedFindings)
{
    Draft first;
    first.title = "  Titre avec espaces \n";
    first.observation = "\tObservation. ";
    first.question = "";
    first.sources = "[2, 0]";
    Draft second;
    second.sources = "[1]";

    const auto findings = parser::parse(answerOf({first, second}), group);
    ASSERT_TRUE(findings.ok()) << findings.error().message;
    ASSERT_EQ(findings->size(), 2u);

    const auto& a = (*findings)[0];
    EXPECT_EQ(a.title, "  Titre avec espaces \n");
    EXPECT_EQ(a.observation, "\tObservation. ");
    EXPECT_EQ(a.question, "");
    EXPECT_THAT(a.sourceIDs, ElementsAre(group[2].id, group[0].id));
    EXPECT_FALSE(a.verified);
    EXPECT_TRUE(a.assisted);

    const auto& b = (*findings)[1];
    EXPECT_EQ(b.title, "Devis tardif");
    EXPECT_EQ(b.observation, "Le devis arrive après la visite.");
    EXPECT_EQ(b.question, "Quel délai ?");
    EXPECT_THAT(b.sourceIDs, ElementsAre(group[1].id));
    EXPECT_FALSE(b.verified);
    EXPECT_TRUE(b.assisted);

    // Fresh identifiers, distinct from each other, from the passages and from call to call.
    const auto again = parser::parse(answerOf({first, second}), group);
    ASSERT_TRUE(again.ok());
    // Four finding ids plus three passage ids give 7 only if none repeat, within a call, across
    // calls, or with a passage.
    std::set<Uuid> ids = {a.id, b.id, (*again)[0].id, (*again)[1].id};
    for (const auto& s : group)
        ids.insert(s.id);
    EXPECT_EQ(ids.size(), 7u);
}

// Leading and trailing whitespace is ignored, as is a fence with or without the lowercase "json"
// tag, including CRLF endings and blank lines inside the fence.
TEST_F(SuggestionParseTest, FencedAndBareEmptyAnswersGiveNoFindings)
{
    for (const std::string answer : {"[]", "  \n[]\n\t", "```json\n[]\n```", "```\n[]\n```", "\n```json\n[ ]\n```\n",
                                     "```json\r\n[]\r\n```", "```json\n\n[]\n\n```"}) {
        const auto findings = parser::parse(answer, group);
        ASSERT_TRUE(findings.ok()) << answer << ": " << findings.error().message;
        EXPECT_THAT(*findings, IsEmpty()) << answer;
    }
}

// A fenced answer is read for content too, not only when empty.
TEST_F(SuggestionParseTest, FencedProposalIsRead)
{
    const auto findings = parser::parse("```json\n" + answerOf({Draft{}}) + "\n```", group);
    ASSERT_TRUE(findings.ok()) << findings.error().message;
    ASSERT_EQ(findings->size(), 1u);
    EXPECT_THAT((*findings)[0].sourceIDs, ElementsAre(group[0].id));
}

// Empty answers get their own message. Other syntax errors give a 1-based line and column. Shape
// errors name the JSON path that failed, such as "[0].sources[1]".
TEST_F(SuggestionParseTest, AnswersThatAreNotAnArrayOfDraftsFailToDecode)
{
    const std::string syntax = "La réponse du modèle n’est pas un JSON valide";
    const std::string unreadable = "La réponse du modèle est illisible : ";
    const std::string members = "\"title\": \"T\", \"observation\": \"O\", \"question\": \"\"";
    // An uppercase "JSON" tag or an unclosed fence is not taken as a fence, so the error falls on
    // the backtick at column 1. In the unclosed-array case, the answer is 67 characters long and
    // the error is placed just past its end, at column 68.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", syntax + " : il est vide."},
        {"  \n ", syntax + " : il est vide."},
        {"```json\n[]", syntax + " à la ligne 1, colonne 1."},
        {"```json\n[]``", syntax + " à la ligne 1, colonne 1."},
        {"```JSON\n[]\n```", syntax + " à la ligne 1, colonne 1."},
        {"Voici : []", syntax + " à la ligne 1, colonne 1."},
        {"[] Voilà.", syntax + " à la ligne 1, colonne 4."},
        {"[]\n```", syntax + " à la ligne 2, colonne 1."},
        {"[{" + members + ", \"sources\": [0]}", syntax + " à la ligne 1, colonne 68."},
        {"{}", unreadable + "le document devrait être une liste de propositions."},
        {"\"[]\"", unreadable + "le document devrait être une liste de propositions."},
        {"[1]", unreadable + "« [0] » devrait être un objet."},
        {"[{\"title\": \"T\", \"observation\": \"O\", \"sources\": [0]}]",
         unreadable + "le champ « [0].question » manque."},
        {"[{" + members + "}]", unreadable + "le champ « [0].sources » manque."},
        {"[{\"title\": 5, \"observation\": \"O\", \"question\": \"\", \"sources\": [0]}]",
         unreadable + "« [0].title » devrait être un texte."},
        {"[{\"title\": \"T\", \"observation\": null, \"question\": \"\", \"sources\": [0]}]",
         unreadable + "« [0].observation » devrait être un texte."},
        {"[{" + members + ", \"sources\": 0}]", unreadable + "« [0].sources » devrait être une liste."},
        {"[{" + members + ", \"sources\": [\"0\"]}]", unreadable + "« [0].sources[0] » devrait être un nombre entier."},
        {"[{" + members + ", \"sources\": [0, 1.5]}]",
         unreadable + "« [0].sources[1] » devrait être un nombre entier."},
        {"[{" + members + ", \"sources\": [true]}]", unreadable + "« [0].sources[0] » devrait être un nombre entier."},
    };
    // Every case must fail with exactly this message, so wording and position are part of the
    // contract.
    for (const auto& [answer, message] : cases) {
        const auto findings = parser::parse(answer, group);
        ASSERT_FALSE(findings.ok()) << answer;
        EXPECT_EQ(findings.error().message, message) << answer;
    }
}

// The model at times breaks a line inside a string without escaping it, as the
// speech tool does: the answer is read as if the control character were
// escaped, and the text keeps it.
TEST_F(SuggestionParseTest, RawControlCharactersInsideStringsAreRead)
{
    struct Case {
        const char* name;
        std::string title;
        std::string observation;
        std::string question;
    };
    const Case cases[] = {
        {"LineBreakInTheObservation", "Devis", "Le devis arrive\naprès la visite.", "Quel délai ?"},
        {"CarriageReturnAndLineBreak", "Devis", "Première ligne.\r\nSeconde ligne.", ""},
        {"LineBreakEndingTheTitle", "Devis tardif\n", "Observation.", "Pourquoi\n?"},
        {"TabulationAndOtherControls", "Col\tonne", "Un\x01" "deux\x1F" "trois.", "\f"},
        {"OnlyLineBreaksInTheQuestion", "Titre", "Observation.", "\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand, not with `jsonString`, so the control characters reach the parser
        // unescaped.
        const auto answer = "[{\"title\": \"" + c.title + "\", \"observation\": \"" + c.observation
                            + "\",\n  \"question\": \"" + c.question + "\", \"sources\": [1]}]";
        const auto findings = parser::parse(answer, group);
        ASSERT_TRUE(findings.ok()) << findings.error().message;
        ASSERT_EQ(findings->size(), 1u);
        EXPECT_EQ((*findings)[0].title, c.title);
        EXPECT_EQ((*findings)[0].observation, c.observation);
        EXPECT_EQ((*findings)[0].question, c.question);
        EXPECT_THAT((*findings)[0].sourceIDs, ElementsAre(group[1].id));
    }
}

// Outside strings nothing changes, and a syntax error is placed in the answer
// as the model wrote it, raw line breaks counted as lines.
TEST_F(SuggestionParseTest, RawControlCharactersDoNotHideOrMoveErrors)
{
    const std::string syntax = "La réponse du modèle n’est pas un JSON valide";
    const std::string members = "\"observation\": \"O\", \"question\": \"\", \"sources\": [0]";
    // A raw line break inside a string still starts a new line for error positions. A key
    // containing one is read as a different key, so "title" is missing. A backslash followed by a
    // raw line break is a syntax error at the backslash, column 14. A control character outside a
    // string is rejected where it stands.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[{\"title\": \"a\nb\", " + members + "}] x", syntax + " à la ligne 2, colonne 58."},
        {"[{\"title\": \"a\tb\", " + members + "} x", syntax + " à la ligne 1, colonne 71."},
        {"[{\"ti\ntle\": \"T\", " + members + "}]", "La réponse du modèle est illisible : le champ « [0].title » manque."},
        {"[{\"title\": \"T\\\n\", " + members + "}]", syntax + " à la ligne 1, colonne 14."},
        {"[{\"title\": \"sans fin\n", syntax + " à la ligne 1, colonne 21."},
        {"[\x01]", syntax + " à la ligne 1, colonne 2."},
    };
    for (const auto& [answer, message] : cases) {
        const auto findings = parser::parse(answer, group);
        ASSERT_FALSE(findings.ok()) << answer;
        EXPECT_EQ(findings.error().message, message) << answer;
    }
}

TEST_F(SuggestionParseTest, OtherKeysAreIgnored)
{
    const auto findings = parser::parse(
        "[{\"title\": \"T\", \"confidence\": 0.9, \"observation\": \"O\", \"question\": \"\", \"sources\": [1],"
        " \"extra\": {\"a\": [1, 2]}}]",
        group);
    ASSERT_TRUE(findings.ok()) << findings.error().message;
    ASSERT_EQ(findings->size(), 1u);
    EXPECT_THAT((*findings)[0].sourceIDs, ElementsAre(group[1].id));
}

// Six proposals is the limit. The seventh is refused as a whole, not truncated.
TEST_F(SuggestionParseTest, AtMostSixProposals)
{
    const auto six = parser::parse(answerOf(std::vector<Draft>(6)), group);
    ASSERT_TRUE(six.ok()) << six.error().message;
    EXPECT_EQ(six->size(), 6u);

    const auto seven = parser::parse(answerOf(std::vector<Draft>(7)), group);
    ASSERT_FALSE(seven.ok());
    EXPECT_EQ(seven.error().message, tooMany);

    // The count is checked before the content of the proposals.
    const auto sevenInvalid = parser::parse(answerOf(std::vector<Draft>(7, Draft{.title = ""})), group);
    ASSERT_FALSE(sevenInvalid.ok());
    EXPECT_EQ(sevenInvalid.error().message, tooMany);
}

// With ten passages, valid indices are 0 to 9. A proposal needs 1 to 8 distinct sources. Titles
// and observations must not be blank, and no-break, ideographic and line separator spaces count as
// blank. Limits are counted in grapheme clusters: 200 for titles, 4000 for observations and 2000
// for questions.
TEST(SuggestionDraftLimitsTest, EveryBrokenRuleRefusesTheWholeAnswer)
{
    std::vector<StudySegment> group;
    for (int i = 0; i < 10; ++i)
        group.push_back(passageOf("Passage " + std::to_string(i) + "."));
    // Several code points joined into one grapheme cluster, so 200 of them pass although their
    // byte count is far above 200.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";

    struct Case {
        const char* name;
        Draft draft;
        bool accepted;
    };
    // "observation4000Clusters" uses e plus a combining accent, one cluster of three bytes.
    // Questions may be empty or blank, but their length is still capped.
    const std::vector<Case> cases = {
        {"sourcesRepeated", Draft{.sources = "[0, 0]"}, false},
        {"sourcesEmpty", Draft{.sources = "[]"}, false},
        {"sourceNegative", Draft{.sources = "[-1]"}, false},
        {"sourceEqualToGroupSize", Draft{.sources = "[10]"}, false},
        {"sourceHuge", Draft{.sources = "[9223372036854775807]"}, false},
        {"lastSource", Draft{.sources = "[9]"}, true},
        {"eightSources", Draft{.sources = "[7, 6, 5, 4, 3, 2, 1, 0]"}, true},
        {"nineSources", Draft{.sources = "[0, 1, 2, 3, 4, 5, 6, 7, 8]"}, false},
        {"titleEmpty", Draft{.title = ""}, false},
        {"titleBlank", Draft{.title = " \n\u00A0\u3000"}, false},
        {"title200Clusters", Draft{.title = repeated(family, 200)}, true},
        {"title201Clusters", Draft{.title = repeated(family, 201)}, false},
        {"title201Ascii", Draft{.title = std::string(201, 't')}, false},
        {"observationBlank", Draft{.observation = "\t\r\n\u2028"}, false},
        {"observation4000Clusters", Draft{.observation = repeated("e\u0301", 4000)}, true},
        {"observation4001Clusters", Draft{.observation = repeated("e\u0301", 4001)}, false},
        {"questionEmpty", Draft{.question = ""}, true},
        {"questionBlank", Draft{.question = "   "}, true},
        {"question2000Clusters", Draft{.question = repeated("\u00E9", 2000)}, true},
        {"question2001Clusters", Draft{.question = repeated("\u00E9", 2001)}, false},
    };
    // Putting the broken draft second shows that an earlier valid proposal is not kept when a
    // later one fails.
    for (const auto& c : cases) {
        // The broken proposal comes after a valid one: nothing is returned.
        const auto findings = parser::parse(answerOf({Draft{}, c.draft}), group);
        if (c.accepted) {
            ASSERT_TRUE(findings.ok()) << c.name << ": " << findings.error().message;
            EXPECT_EQ(findings->size(), 2u) << c.name;
        } else {
            ASSERT_FALSE(findings.ok()) << c.name;
            EXPECT_EQ(findings.error().message, unverifiable) << c.name;
        }
    }
}

// With no passages, no index is in range, so even the default source 0 fails and the answer is
// refused.
TEST(SuggestionDraftLimitsTest, EmptyGroupAcceptsNoSource)
{
    const auto findings = parser::parse(answerOf({Draft{}}), {});
    ASSERT_FALSE(findings.ok());
    EXPECT_EQ(findings.error().message, unverifiable);
}

} // namespace
} // namespace morvane

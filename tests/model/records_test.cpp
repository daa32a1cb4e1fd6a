/*
 * Tests for the study record model: the defaults its constructors set, the filtering in
 * verifiedFindings, the order and de-duplication of sources, the project counts, the editing rules
 * of correctSegment and the cascade of removeInterview. Small helpers build ids that are fixed and
 * comparable, and flatten records into id or title lists so that gmock's ElementsAre can check
 * order. The two fixtures rebuild their interview or mission in SetUp before each test, so every
 * test starts from the same state. The removal tests check the result with validated to confirm
 * that the workspace stays consistent.
 */
#include "study_records.h"
#include "study_validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace morvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a repeatable id that varies only in its last byte, so fixedId(a) equals fixedId(b)
// exactly when a equals b, unlike the fresh ids that the record constructors draw.
Uuid fixedId(std::uint8_t n)
{
    Uuid id;
    id.bytes[0] = 0xC0;
    id.bytes[15] = n;
    return id;
}

// Keeps segment order, so comparing the result with a vector of expected ids also checks the order
// that sources returns.
std::vector<Uuid> idsOf(const std::vector<StudySegment>& segments)
{
    std::vector<Uuid> ids;
    for (const auto& s : segments)
        ids.push_back(s.id);
    return ids;
}

// Flattens findings to their titles so that ElementsAre can check both which findings survive and
// their order.
std::vector<std::string> titlesOf(const std::vector<StudyFinding>& findings)
{
    std::vector<std::string> titles;
    for (const auto& f : findings)
        titles.push_back(f.title);
    return titles;
}

// The constructor always leaves a finding unverified (see FindingGetsFreshIdAndIsNotVerified), so
// the verified flag is set afterwards; the question is empty and assisted is false.
StudyFinding findingCiting(std::string title, std::vector<Uuid> sourceIDs, bool verified)
{
    StudyFinding finding(std::move(title), "Observation", "", std::move(sourceIDs), false);
    finding.verified = verified;
    return finding;
}

// Seconds since 2001-01-01 00:00:00 UTC by the C library's clock.
double secondsSince2001()
{
    // std::time counts whole seconds from 1970, and subtracting the Unix time of 2001-01-01 moves
    // it to the same origin that timestampNow uses.
    return static_cast<double>(std::time(nullptr)) - 978307200.0;
}

TEST(RecordConstructorsTest, WorkspaceStartsAtVersionOneWithoutMissions)
{
    const StudyWorkspace workspace;
    EXPECT_EQ(workspace.version, 1);
    EXPECT_THAT(workspace.projects, IsEmpty());
}

// std::time truncates to whole seconds, so one second of slack on each side absorbs the truncation
// and a clock tick between the calls.
TEST(RecordConstructorsTest, TimestampCountsSecondsSince2001)
{
    const double before = secondsSince2001();
    const Timestamp now = timestampNow();
    const double after = secondsSince2001();
    EXPECT_GE(now, before - 1);
    EXPECT_LE(now, after + 1);
}

TEST(RecordConstructorsTest, ProjectGetsFreshIdDateNowAndEmptyContent)
{
    const double before = timestampNow();
    const StudyProject project("Parcours devis", "Pourquoi ?", true);
    const double after = timestampNow();
    // Built with the same arguments as project, so the only reason the ids can differ is that each
    // construction draws a fresh one.
    const StudyProject other("Parcours devis", "Pourquoi ?", true);

    EXPECT_NE(project.id, other.id);
    EXPECT_NE(project.id, Uuid{});
    EXPECT_EQ(project.title, "Parcours devis");
    EXPECT_EQ(project.objective, "Pourquoi ?");
    EXPECT_TRUE(project.isExample);
    EXPECT_GE(project.date, before);
    EXPECT_LE(project.date, after);
    EXPECT_FALSE(project.exampleRevision.has_value());
    EXPECT_THAT(project.interviews, IsEmpty());
    EXPECT_EQ(project.conclusion, "");
    EXPECT_FALSE(StudyProject("Autre", "", false).isExample);
}

// Unlike projects and findings, an interview takes its id from the caller, and its date is still
// bracketed by two reads of the clock.
TEST(RecordConstructorsTest, InterviewKeepsGivenIdAndStartsEmpty)
{
    const double before = timestampNow();
    const StudyInterview interview(fixedId(7), "Entretien 1", "P01", "ABC.wav");
    const double after = timestampNow();

    EXPECT_EQ(interview.id, fixedId(7));
    EXPECT_EQ(interview.title, "Entretien 1");
    EXPECT_EQ(interview.participant, "P01");
    EXPECT_EQ(interview.audioFilename, "ABC.wav");
    EXPECT_GE(interview.date, before);
    EXPECT_LE(interview.date, after);
    EXPECT_EQ(interview.duration, 0);
    EXPECT_EQ(interview.transcript, "");
    EXPECT_THAT(interview.segments, IsEmpty());
    EXPECT_THAT(interview.findings, IsEmpty());
    EXPECT_THAT(interview.analyzedSegmentIDs, IsEmpty());
    EXPECT_EQ(interview.note, "");
}

// The constructor copies the one text into both originalText and the editable text.
TEST(RecordConstructorsTest, SegmentSetsBothTextsToTheGivenText)
{
    const StudySegment segment(fixedId(3), 1.5, 4.25, "Bonjour.", "Client");
    EXPECT_EQ(segment.id, fixedId(3));
    EXPECT_EQ(segment.start, 1.5);
    EXPECT_EQ(segment.end, 4.25);
    EXPECT_EQ(segment.originalText, "Bonjour.");
    EXPECT_EQ(segment.text, "Bonjour.");
    EXPECT_EQ(segment.speaker, "Client");
}

TEST(RecordConstructorsTest, FindingGetsFreshIdAndIsNotVerified)
{
    const StudyFinding finding("Titre", "Observation", "Question ?", {fixedId(2), fixedId(1)}, true);
    const StudyFinding other("Titre", "Observation", "Question ?", {fixedId(2), fixedId(1)}, true);
    EXPECT_NE(finding.id, other.id);
    EXPECT_EQ(finding.title, "Titre");
    EXPECT_EQ(finding.observation, "Observation");
    EXPECT_EQ(finding.question, "Question ?");
    EXPECT_THAT(finding.sourceIDs, ElementsAre(fixedId(2), fixedId(1)));
    EXPECT_FALSE(finding.verified);
    EXPECT_TRUE(finding.assisted);
    EXPECT_FALSE(StudyFinding("T", "O", "", {fixedId(1)}, false).assisted);
}

// verifiedFindings filters without reordering: with A, B, C and D where only A and C are verified,
// it yields A then C, and a list with no verified finding yields an empty result.
TEST(VerifiedFindingsTest, KeepsVerifiedFindingsInListOrder)
{
    StudyInterview interview(fixedId(1), "Entretien", "P", "a.wav");
    interview.findings = {findingCiting("A", {}, true), findingCiting("B", {}, false), findingCiting("C", {}, true),
                          findingCiting("D", {}, false)};
    EXPECT_THAT(titlesOf(verifiedFindings(interview)), ElementsAre("A", "C"));

    interview.findings = {findingCiting("B", {}, false)};
    EXPECT_THAT(verifiedFindings(interview), IsEmpty());
}

TEST(SourcesTest, OrdersCitedPassagesByStartEachOnce)
{
    StudyInterview interview(fixedId(1), "Entretien", "P", "a.wav");
    // List order is not start order; passages 3 and 4 share a start.
    interview.segments = {
        StudySegment(fixedId(1), 30, 31, "un", ""),
        StudySegment(fixedId(2), 10, 11, "deux", ""),
        StudySegment(fixedId(3), 20, 21, "trois", ""),
        StudySegment(fixedId(4), 20, 22, "quatre", ""),
        StudySegment(fixedId(5), 0, 1, "cinq", ""),
    };

    struct Case {
        const char* name;
        std::vector<Uuid> cited;
        std::vector<Uuid> expected;
    };
    // In the case "all", the starts by id are 1:30, 2:10, 3:20, 4:20 and 5:0, so the result is 5,
    // 2, 3, 4, 1. Ids 3 and 4 tie at 20 and keep their segment-list order whatever the citation
    // order is, a repeated id appears once, and unknown ids are dropped.
    const std::vector<Case> cases = {
        {"reverseCitation", {fixedId(1), fixedId(2)}, {fixedId(2), fixedId(1)}},
        {"equalStartsKeepListOrder", {fixedId(4), fixedId(3)}, {fixedId(3), fixedId(4)}},
        {"repeatedIdOnce", {fixedId(2), fixedId(5), fixedId(2)}, {fixedId(5), fixedId(2)}},
        {"unknownIdSkipped", {fixedId(99), fixedId(3), fixedId(98)}, {fixedId(3)}},
        {"onlyUnknown", {fixedId(99)}, {}},
        {"none", {}, {}},
        {"all",
         {fixedId(4), fixedId(1), fixedId(5), fixedId(3), fixedId(2)},
         {fixedId(5), fixedId(2), fixedId(3), fixedId(4), fixedId(1)}},
    };
    for (const auto& c : cases) {
        const auto finding = findingCiting("Constat", c.cited, true);
        // The case name is streamed into the failure message so a failing row can be found.
        EXPECT_EQ(idsOf(sources(interview, finding)), c.expected) << c.name;
    }
}

// sources returns the segments as they are now, so the text edited by correctSegment shows up, and
// the whole segment is compared, not just its id.
TEST(SourcesTest, ReturnsTheCurrentPassageValues)
{
    StudyInterview interview(fixedId(1), "Entretien", "P", "a.wav");
    interview.segments = {StudySegment(fixedId(1), 3, 4, "avant", "")};
    correctSegment(interview, fixedId(1), "après", "Client");
    const auto cited = sources(interview, findingCiting("Constat", {fixedId(1)}, true));
    ASSERT_EQ(cited.size(), 1u);
    EXPECT_EQ(cited[0], interview.segments[0]);
}

// A project without interviews counts zero. With interviews, the sums are 2 + 0 + 1 = 3 verified
// and 1 + 0 + 2 = 3 drafts, and the empty middle interview adds nothing.
TEST(CountsTest, SumVerifiedAndDraftFindingsOverInterviews)
{
    StudyProject project("Mission", "", false);
    EXPECT_EQ(verifiedCount(project), 0);
    EXPECT_EQ(draftCount(project), 0);

    StudyInterview first(fixedId(1), "Un", "P", "a.wav");
    first.findings = {findingCiting("A", {}, true), findingCiting("B", {}, false), findingCiting("C", {}, true)};
    StudyInterview empty(fixedId(2), "Deux", "P", "b.wav");
    StudyInterview third(fixedId(3), "Trois", "P", "c.wav");
    third.findings = {findingCiting("D", {}, false), findingCiting("E", {}, true), findingCiting("F", {}, false)};
    project.interviews = {first, empty, third};

    EXPECT_EQ(verifiedCount(project), 3);
    EXPECT_EQ(draftCount(project), 3);
}

// Findings 0, 2 and 3 cite passage 2 (finding 2 together with passage 3), finding 1 cites only
// passage 1, and finding 3 is the only draft.
class CorrectSegmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        interview = StudyInterview(fixedId(100), "Entretien", "P01", "a.wav");
        interview.duration = 60;
        // Passage 2 was already corrected once: its original text differs.
        interview.segments = {
            StudySegment(fixedId(1), 0, 5, "Bonjour.", ""),
            StudySegment(fixedId(2), 5, 10, "Le caf\u00E9 \u00E9tait froid.", "\u00C9lise"),
            StudySegment(fixedId(3), 10, 15, "Merci.", "Client"),
        };
        // Because the original text differs from the current text, the tests can show that a
        // correction leaves originalText alone.
        interview.segments[1].originalText = "Le cafe etait froid";
        // Passage 2 is listed three times so the tests can check that each copy leaves the
        // examined list, not just the first one.
        interview.analyzedSegmentIDs = {fixedId(2), fixedId(1), fixedId(2), fixedId(3), fixedId(2)};
        interview.findings = {
            findingCiting("Cite 2", {fixedId(2)}, true),
            findingCiting("Cite 1", {fixedId(1)}, true),
            findingCiting("Cite 3 et 2", {fixedId(3), fixedId(2)}, true),
            findingCiting("Brouillon cite 2", {fixedId(2)}, false),
        };
        // These extra fields make the whole-finding comparison after a correction show that only
        // verified changes.
        interview.findings[2].assisted = true;
        interview.findings[2].question = "Pourquoi ?";
    }

    StudyInterview interview;
};

// The decomposed and precomposed forms are canonically equivalent, so neither call may touch
// anything, including the verified flags and the examined list.
TEST_F(CorrectSegmentTest, CanonicallyEqualTextAndSpeakerChangeNothing)
{
    const auto before = interview;
    // Decomposed forms of the precomposed text and speaker.
    correctSegment(interview, fixedId(2), "Le cafe\u0301 e\u0301tait froid.", "E\u0301lise");
    // Comparing the whole interview catches any side effect, not only a change to the segment
    // text.
    EXPECT_EQ(interview, before);
    correctSegment(interview, fixedId(2), "Le caf\u00E9 \u00E9tait froid.", "\u00C9lise");
    EXPECT_EQ(interview, before);
}

TEST_F(CorrectSegmentTest, UnknownIdChangesNothing)
{
    const auto before = interview;
    correctSegment(interview, fixedId(42), "Autre texte", "Autre");
    EXPECT_EQ(interview, before);
}

TEST_F(CorrectSegmentTest, ChangedTextUnverifiesCitingFindingsAndLeavesTheExaminedList)
{
    const auto before = interview;
    correctSegment(interview, fixedId(2), "Le caf\u00E9 \u00E9tait ti\u00E8de.", "\u00C9lise");

    const auto& segment = interview.segments[1];
    EXPECT_EQ(segment.text, "Le caf\u00E9 \u00E9tait ti\u00E8de.");
    EXPECT_EQ(segment.speaker, "\u00C9lise");
    // The correction rewrites text and speaker but keeps the earlier original text and the timing.
    EXPECT_EQ(segment.originalText, "Le cafe etait froid");
    EXPECT_EQ(segment.start, 5);
    EXPECT_EQ(segment.end, 10);
    EXPECT_EQ(interview.segments[0], before.segments[0]);
    EXPECT_EQ(interview.segments[2], before.segments[2]);

    // Every copy of passage 2 is gone, and the ids that remain keep their relative order.
    EXPECT_THAT(interview.analyzedSegmentIDs, ElementsAre(fixedId(1), fixedId(3)));

    EXPECT_FALSE(interview.findings[0].verified);
    EXPECT_TRUE(interview.findings[1].verified);
    // Finding 2 cites passages 3 and 2, and citing the changed passage alongside an unchanged one
    // is enough to lose verification.
    EXPECT_FALSE(interview.findings[2].verified);
    EXPECT_FALSE(interview.findings[3].verified);
    // Nothing else of the unverified findings changes.
    auto expected = before.findings[2];
    expected.verified = false;
    EXPECT_EQ(interview.findings[2], expected);
    // Finding 1 cites only passage 1, so it stays identical.
    EXPECT_EQ(interview.findings[1], before.findings[1]);
}

// A change of speaker alone counts as a change even though the text is unchanged.
TEST_F(CorrectSegmentTest, SpeakerOnlyChangeStillUnverifies)
{
    correctSegment(interview, fixedId(2), "Le caf\u00E9 \u00E9tait froid.", "Client");
    EXPECT_EQ(interview.segments[1].speaker, "Client");
    EXPECT_FALSE(interview.findings[0].verified);
    EXPECT_FALSE(interview.findings[2].verified);
    EXPECT_THAT(interview.analyzedSegmentIDs, ElementsAre(fixedId(1), fixedId(3)));
}

// Once a change is made, the text is stored exactly as given, in decomposed form, and is not
// normalized.
TEST_F(CorrectSegmentTest, ChangeStoresTheGivenBytesAsTheyAre)
{
    // The speaker changes, so the canonically equal text is stored in its new form.
    correctSegment(interview, fixedId(2), "Le cafe\u0301 e\u0301tait froid.", "");
    EXPECT_EQ(interview.segments[1].text, "Le cafe\u0301 e\u0301tait froid.");
    EXPECT_EQ(interview.segments[1].speaker, "");
}

// With two passages sharing an id, only the one found first in the list is rewritten.
TEST_F(CorrectSegmentTest, OnlyTheFirstPassageWithTheIdIsEdited)
{
    interview.segments.push_back(StudySegment(fixedId(2), 20, 25, "Doublon", ""));
    correctSegment(interview, fixedId(2), "Corrig\u00E9", "");
    EXPECT_EQ(interview.segments[1].text, "Corrig\u00E9");
    EXPECT_EQ(interview.segments[3].text, "Doublon");
}

// A mission of three interviews: the first and the last cite only their own
// passages; the middle one is the one removed. A finding of the first
// interview that cites a passage of the middle one cannot be stored (the
// validation refuses it), but removal must never leave one behind.
class RemoveInterviewTest : public ::testing::Test {
protected:
    // Each interview n has passages n+1 and n+2, so the ids 11, 12, 21, 22, 31 and 32 never clash
    // across interviews, and each finding cites its own interview's second passage.
    void SetUp() override
    {
        mission = StudyProject("Parcours devis", "Pourquoi ?", false);
        for (std::uint8_t n : {10, 20, 30}) {
            StudyInterview interview(fixedId(n), "Entretien " + std::to_string(n), "P", std::to_string(n) + ".wav");
            interview.duration = 60;
            interview.segments = {StudySegment(fixedId(n + 1), 0, 5, "Un.", ""),
                                  StudySegment(fixedId(n + 2), 5, 10, "Deux.", "")};
            interview.analyzedSegmentIDs = {fixedId(n + 1)};
            interview.findings = {findingCiting("Constat " + std::to_string(n), {fixedId(n + 2)}, true)};
            mission.interviews.push_back(interview);
        }
        workspace.projects = {mission};
        // An ASSERT failure in SetUp stops the test, so no test runs against a fixture that does
        // not pass validation.
        ASSERT_TRUE(validated(workspace));
    }

    StudyProject mission;
    StudyWorkspace workspace;
};

TEST_F(RemoveInterviewTest, RemovesTheInterviewWithItsPassagesAndFindings)
{
    const auto before = mission;
    // The removed interview comes back in an optional, and it is compared below with the copy
    // taken before the call.
    auto removed = removeInterview(workspace.projects[0], fixedId(20));

    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, before.interviews[1]);
    const auto& left = workspace.projects[0];
    ASSERT_EQ(left.interviews.size(), 2u);
    EXPECT_EQ(left.interviews[0], before.interviews[0]);
    EXPECT_EQ(left.interviews[1], before.interviews[2]);
    // Only "Constat 10" and "Constat 30" remain, which gives 2.
    EXPECT_EQ(verifiedCount(left), 2);
    EXPECT_TRUE(validated(workspace));
}

TEST_F(RemoveInterviewTest, FindingsCitingARemovedPassageGoToo)
{
    auto& first = workspace.projects[0].interviews[0];
    // This finding cites its own passage 11 and passage 22 of the interview to be removed, and it
    // is pushed directly without validation. It must still go even though one of its citations
    // survives.
    first.findings.push_back(findingCiting("Cite l’entretien retiré", {fixedId(11), fixedId(22)}, false));
    first.findings.push_back(findingCiting("Reste", {fixedId(11)}, false));

    ASSERT_TRUE(removeInterview(workspace.projects[0], fixedId(20)));
    // "Reste" cites only passage 11, so it stays, and the original finding keeps its place in
    // front of it.
    EXPECT_THAT(titlesOf(workspace.projects[0].interviews[0].findings), ElementsAre("Constat 10", "Reste"));
    EXPECT_TRUE(validated(workspace));
}

TEST_F(RemoveInterviewTest, LastInterviewAndUnknownId)
{
    auto& project = workspace.projects[0];
    // An unknown id returns an empty optional and leaves the project equal to mission, the copy
    // that SetUp stored.
    EXPECT_FALSE(removeInterview(project, fixedId(99)));
    EXPECT_EQ(project, mission);

    // Removing in the order 30, 10, 20 covers the last interview, then the first, then the only
    // one left.
    for (std::uint8_t n : {30, 10, 20})
        EXPECT_TRUE(removeInterview(project, fixedId(n))) << int(n);
    EXPECT_THAT(project.interviews, IsEmpty());
    // Removing from an empty project, or an id that was already removed, reports failure.
    EXPECT_FALSE(removeInterview(project, fixedId(20)));
    EXPECT_TRUE(validated(workspace));
}

} // namespace
} // namespace morvane

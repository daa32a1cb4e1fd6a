// Feeds arbitrary model answers and passages to the suggestion parser.
//
// Input layout: the answer, then optionally a NUL byte followed by the passages
// of the group, separated by NUL bytes; in a passage, text before the first tab
// is the speaker. Without any NUL byte the group is three fixed passages.
//
// Accepted findings must cite only passages of the group, each once, between
// one and eight of them, be unverified and assisted, and be storable as they
// are in an interview holding those passages. `batches` must cut any list of
// passages into contiguous, greedy groups within the budget.

#include "study_json.h"
#include "study_suggestion_parser.h"
#include "study_validation.h"
#include "unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace morvane;
namespace parser = morvane::StudySuggestionParser;

namespace {

// Only the first 16 passages are given to parse; checkBatches sees all the passages read.
constexpr std::size_t maximumGroupSize = 16;
// Reading stops after 64 passages, so indices stay within 0 to 63.
constexpr std::size_t maximumPassages = 64;

// detail, usually the answer that triggered the check, is printed after the message; abort makes
// the fuzzer keep the input as a crash.
[[noreturn]] void fail(const char* what, std::string_view detail = {})
{
    std::fprintf(stderr, "Invariant rompu : %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The index goes in the last two bytes, so every index below 65536 gives its own id; each passage
// of one input differs.
Uuid passageID(std::size_t index)
{
    Uuid id;
    id.bytes[0] = 0xA5;
    id.bytes[14] = static_cast<std::uint8_t>(index >> 8);
    id.bytes[15] = static_cast<std::uint8_t>(index);
    return id;
}

std::vector<StudySegment> passagesOf(std::string_view rest, bool hasGroup)
{
    std::vector<StudySegment> passages;
    if (!hasGroup) {
        // With no NUL byte, all three passages share start 0 and end 1 and have no speaker.
        for (const char* text : {"On a eu le devis après la visite.", "Le prix n’était pas clair.",
                                 "Je ne savais pas qui appeler."})
            passages.emplace_back(passageID(passages.size()), 0, 1, text, "");
        return passages;
    }
    while (!rest.empty() && passages.size() < maximumPassages) {
        // find returns npos when no NUL follows; min turns that into the remaining size, so the
        // last part runs to the end.
        const auto end = std::min(rest.find('\0'), rest.size());
        const auto part = rest.substr(0, end);
        // The min keeps remove_prefix in range for the last part. A trailing NUL therefore adds no
        // empty passage, while two NULs in a row give one.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const auto tab = part.find('\t');
        // Without a tab, the speaker is empty and the whole part is text; "Ana\tBonjour" gives
        // speaker "Ana" and text "Bonjour".
        const auto speaker = tab == std::string_view::npos ? std::string_view() : part.substr(0, tab);
        const auto text = tab == std::string_view::npos ? part : part.substr(tab + 1);
        const auto index = passages.size();
        passages.emplace_back(passageID(index), static_cast<double>(index), static_cast<double>(index + 1),
                              std::string(text), std::string(speaker));
    }
    return passages;
}

std::int64_t cost(const StudySegment& segment)
{
    // The 120 bytes of overhead per passage must match the accounting in batches. A passage with
    // 30 text bytes and a 5-byte speaker costs 155, and only a passage with neither fits a budget
    // of 120.
    return static_cast<std::int64_t>(segment.text.size() + segment.speaker.size()) + 120;
}

void checkBatches(const std::vector<StudySegment>& passages, std::int64_t budget)
{
    const auto result = parser::batches(passages, budget);
    std::vector<StudySegment> fitting;
    std::vector<StudySegment> tooLong;
    for (const auto& segment : passages)
        (cost(segment) > budget ? tooLong : fitting).push_back(segment);
    // The skipped passages must be exactly those costing more than the budget, in their original
    // order.
    if (result.skipped != tooLong)
        fail("les passages écartés ne sont pas exactement les trop longs");
    // The notice must be empty exactly when nothing was skipped.
    if (parser::skippedNotice(result.skipped).empty() != tooLong.empty())
        fail("l’avis des passages écartés ne correspond pas");

    // The index of the first passage equal to the segment; the groups come from the same passages,
    // so it is found.
    const auto position = [&](const StudySegment& segment) {
        return static_cast<std::size_t>(
            std::find(passages.begin(), passages.end(), segment) - passages.begin());
    };
    std::vector<StudySegment> joined;
    for (std::size_t g = 0; g < result.groups.size(); ++g) {
        const auto& group = result.groups[g];
        if (group.empty())
            fail("groupe vide");
        std::int64_t total = 0;
        for (std::size_t i = 0; i < group.size(); ++i) {
            total += cost(group[i]);
            // Consecutive members must be neighbours in the full list, so a group never reaches
            // across a skipped passage.
            if (i > 0 && position(group[i]) != position(group[i - 1]) + 1)
                fail("un groupe enjambe un passage écarté");
        }
        if (total > budget)
            fail("groupe au-delà du budget");
        // Greedy: the next group starts only because its first passage did
        // not fit, or because a passage was left out in between.
        if (g + 1 < result.groups.size() && total + cost(result.groups[g + 1].front()) <= budget
            && position(result.groups[g + 1].front()) == position(group.back()) + 1)
            fail("groupe fermé trop tôt");
        joined.insert(joined.end(), group.begin(), group.end());
    }
    // Concatenated, the groups must give the fitting passages in order: none lost, repeated or
    // moved.
    if (joined != fitting)
        fail("les groupes ne redonnent pas les passages dans l’ordre");
}

// A finding as the parser built it, without its fresh identifier.
struct Content {
    std::string title, observation, question;
    std::vector<Uuid> sourceIDs;
    bool verified, assisted;
    // The defaulted equality compares every field here, so two parses match only when everything
    // except the finding ids matches.
    bool operator==(const Content&) const = default;
};

std::vector<Content> contents(const std::vector<StudyFinding>& findings)
{
    std::vector<Content> out;
    for (const auto& f : findings)
        out.push_back({f.title, f.observation, f.question, f.sourceIDs, f.verified, f.assisted});
    return out;
}

void checkFindings(std::string_view answer, const std::vector<StudySegment>& group,
                   const std::vector<StudyFinding>& findings)
{
    // Beyond the per-finding rules, an answer yields at most six findings.
    if (findings.size() > 6)
        fail("plus de six constats acceptés", answer);
    std::set<Uuid> groupIDs;
    for (const auto& segment : group)
        groupIDs.insert(segment.id);
    std::set<Uuid> findingIDs;
    for (const auto& finding : findings) {
        // Each finding cites between one and eight passages; each must belong to the group and
        // appear once.
        if (finding.sourceIDs.empty() || finding.sourceIDs.size() > 8)
            fail("nombre de sources hors de 1 à 8", answer);
        std::set<Uuid> cited;
        for (const auto& id : finding.sourceIDs) {
            if (!groupIDs.contains(id))
                fail("source hors du groupe", answer);
            if (!cited.insert(id).second)
                fail("source répétée", answer);
        }
        if (finding.verified || !finding.assisted)
            fail("constat validé ou non assisté", answer);
        // Titles and observations must be non-blank, and all three texts stay within their
        // grapheme limits (200, 4000 and 2000).
        if (isBlank(finding.title) || isBlank(finding.observation) || !hasAtMostGraphemes(finding.title, 200)
            || !hasAtMostGraphemes(finding.observation, 4000) || !hasAtMostGraphemes(finding.question, 2000))
            fail("texte de constat hors limites", answer);
        // Each finding gets its own id within one parse.
        if (!findingIDs.insert(finding.id).second)
            fail("identifiant de constat répété", answer);
    }

    // What the parser accepts, the library stores and reads back.
    StudyInterview interview(Uuid::random(), "Entretien", "P01", "entretien.m4a");
    interview.duration = 7200;
    // Segments reuse the group's ids, so every cited source exists in the interview; their times
    // and text are placeholders.
    for (std::size_t i = 0; i < group.size(); ++i) {
        interview.segments.emplace_back(group[i].id, static_cast<double>(i), static_cast<double>(i + 1),
                                        "Passage", "");
    }
    interview.findings = findings;
    StudyProject project("Mission", "", false);
    project.interviews.push_back(std::move(interview));
    StudyWorkspace workspace;
    workspace.projects.push_back(std::move(project));
    // Validation, encoding and decoding back to an equal workspace must all succeed for anything
    // the parser accepted.
    if (auto status = validated(workspace); !status)
        fail("des constats acceptés ne passent pas la validation", status.error().message);
    const auto encoded = encodeWorkspace(workspace);
    if (!encoded)
        fail("des constats acceptés ne s’encodent pas", encoded.error().message);
    const auto decoded = decodeWorkspace(*encoded);
    if (!decoded || !(*decoded == workspace))
        fail("des constats acceptés ne se relisent pas à l’identique", *encoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto separator = input.find('\0');
    // With no NUL byte, separator is npos and the answer is the whole input.
    const auto answer = input.substr(0, separator);
    const bool hasGroup = separator != std::string_view::npos;
    const auto passages = passagesOf(hasGroup ? input.substr(separator + 1) : std::string_view(), hasGroup);
    // The group is at most 16 passages, or fewer when fewer were read; an input ending right after
    // its first NUL gives an empty group.
    const auto groupSize = static_cast<std::ptrdiff_t>(std::min(passages.size(), maximumGroupSize));
    const std::vector<StudySegment> group(passages.begin(), passages.begin() + groupSize);

    const auto findings = parser::parse(answer, group);
    if (findings)
        checkFindings(answer, group, *findings);
    else if (findings.error().message.empty())
        fail("refus sans message", answer);

    // An answer that is not fenced itself reads the same once fenced.
    if (!trimmed(answer).starts_with("```")) {
        // Both openings, with or without a language tag, must leave acceptance and the finding
        // contents unchanged; only the fresh ids may differ.
        for (const char* opening : {"```json\n", "```\n"}) {
            const auto fenced = parser::parse(std::string(opening) + std::string(answer) + "\n```", group);
            if (fenced.ok() != findings.ok() || (fenced && contents(*fenced) != contents(*findings)))
                fail("la clôture de code change la lecture", answer);
        }
    }

    // largest and total place budgets right at the edges: one below the costliest passage skips
    // it, and total puts everything in one group.
    std::int64_t largest = 0;
    std::int64_t total = 0;
    for (const auto& passage : passages) {
        largest = std::max(largest, cost(passage));
        total += cost(passage);
    }
    // The budgets -1, 0 and 119 are below any cost, so every passage is skipped; 120 and 121 sit
    // at the overhead boundary; the maximum value fits every passage.
    for (const std::int64_t budget :
         {std::int64_t{-1}, std::int64_t{0}, std::int64_t{119}, std::int64_t{120}, std::int64_t{121},
          std::int64_t{250}, std::int64_t{1000}, parser::defaultBatchBytes, largest - 1, largest, total - 1, total,
          static_cast<std::int64_t>(120 + answer.size()), std::numeric_limits<std::int64_t>::max()})
        checkBatches(passages, budget);
    return 0;
}

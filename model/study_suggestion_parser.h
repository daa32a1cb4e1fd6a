#pragma once

#include "study_error.h"
#include "study_records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The gatekeeper between the local model and the stored findings.
namespace morvane::StudySuggestionParser {

// Byte budget of one batch in the findings workflow.
inline constexpr std::int64_t defaultBatchBytes = 10'000;

// The passages of one findings run, cut for the model.
struct Batches {
    // Contiguous runs of the passages, in order, each within the budget.
    std::vector<std::vector<StudySegment>> groups;
    // The passages that alone cost more than the budget, in order: they are
    // left out, and no group spans one of them.
    std::vector<StudySegment> skipped;
};

// Cuts the passages into contiguous groups whose cost (text bytes + speaker
// bytes + 120 per passage) stays within `maximumBytes`, leaving out each
// passage that alone costs more.
Batches batches(const std::vector<StudySegment>& segments, std::int64_t maximumBytes);

// The sentence telling which passages were left out, by their start times:
// "Passage à 12:34 ignoré : trop long pour être analysé." (the first three
// times, then how many others); empty when none was.
std::string skippedNotice(const std::vector<StudySegment>& skipped);

// Turns the model's answer for one group (a JSON array of at most six
// proposals, optionally fenced as a Markdown code block) into unverified,
// assisted findings citing the group's passages. All or nothing: any proposal
// outside the limits refuses the whole answer.
Expected<std::vector<StudyFinding>> parse(std::string_view answer, const std::vector<StudySegment>& group);

} // namespace morvane::StudySuggestionParser

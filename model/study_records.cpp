#include "study_records.h"

#include "unicode_text.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace morvane {

namespace {
// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr double referenceDateOffset = 978307200.0;
} // namespace

Timestamp timestampNow()
{
    using namespace std::chrono;
    const auto sinceEpoch = duration<double>(system_clock::now().time_since_epoch()).count();
    return sinceEpoch - referenceDateOffset;
}

StudySegment::StudySegment(Uuid id_, double start_, double end_, std::string text_, std::string speaker_)
    : id(id_), start(start_), end(end_), originalText(text_), text(std::move(text_)), speaker(std::move(speaker_))
{
}

StudyFinding::StudyFinding(std::string title_, std::string observation_, std::string question_,
                           std::vector<Uuid> sourceIDs_, bool assisted_)
    : id(Uuid::random()), title(std::move(title_)), observation(std::move(observation_)),
      question(std::move(question_)), sourceIDs(std::move(sourceIDs_)), assisted(assisted_)
{
}

StudyInterview::StudyInterview(Uuid id_, std::string title_, std::string participant_, std::string audioFilename_)
    : id(id_), title(std::move(title_)), participant(std::move(participant_)), date(timestampNow()),
      audioFilename(std::move(audioFilename_))
{
}

StudyProject::StudyProject(std::string title_, std::string objective_, bool isExample_)
    : id(Uuid::random()), title(std::move(title_)), objective(std::move(objective_)), date(timestampNow()),
      isExample(isExample_)
{
}

std::vector<StudyFinding> verifiedFindings(const StudyInterview& interview)
{
    std::vector<StudyFinding> result;
    std::copy_if(interview.findings.begin(), interview.findings.end(), std::back_inserter(result),
                 [](const StudyFinding& finding) { return finding.verified; });
    return result;
}

std::vector<StudySegment> sources(const StudyInterview& interview, const StudyFinding& finding)
{
    std::vector<StudySegment> result;
    for (const auto& segment : interview.segments) {
        const bool cited = std::find(finding.sourceIDs.begin(), finding.sourceIDs.end(), segment.id)
                           != finding.sourceIDs.end();
        const bool taken = std::any_of(result.begin(), result.end(),
                                       [&](const StudySegment& s) { return s.id == segment.id; });
        if (cited && !taken)
            result.push_back(segment);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const StudySegment& a, const StudySegment& b) { return a.start < b.start; });
    return result;
}

std::int64_t verifiedCount(const StudyProject& project)
{
    std::int64_t count = 0;
    for (const auto& interview : project.interviews)
        count += std::count_if(interview.findings.begin(), interview.findings.end(),
                               [](const StudyFinding& f) { return f.verified; });
    return count;
}

std::int64_t draftCount(const StudyProject& project)
{
    std::int64_t count = 0;
    for (const auto& interview : project.interviews)
        count += std::count_if(interview.findings.begin(), interview.findings.end(),
                               [](const StudyFinding& f) { return !f.verified; });
    return count;
}

void correctSegment(StudyInterview& interview, const Uuid& segmentID, std::string_view text,
                    std::string_view speaker)
{
    auto segment = std::find_if(interview.segments.begin(), interview.segments.end(),
                                [&](const StudySegment& s) { return s.id == segmentID; });
    if (segment == interview.segments.end())
        return;
    if (canonicallyEqual(segment->text, text) && canonicallyEqual(segment->speaker, speaker))
        return;
    segment->text = std::string(text);
    segment->speaker = std::string(speaker);
    std::erase(interview.analyzedSegmentIDs, segmentID);
    for (auto& finding : interview.findings) {
        if (std::find(finding.sourceIDs.begin(), finding.sourceIDs.end(), segmentID) != finding.sourceIDs.end())
            finding.verified = false;
    }
}

std::optional<StudyInterview> removeInterview(StudyProject& project, const Uuid& interviewID)
{
    auto found = std::find_if(project.interviews.begin(), project.interviews.end(),
                              [&](const StudyInterview& i) { return i.id == interviewID; });
    if (found == project.interviews.end())
        return std::nullopt;
    StudyInterview removed = std::move(*found);
    project.interviews.erase(found);
    std::unordered_set<Uuid> gone;
    for (const auto& segment : removed.segments)
        gone.insert(segment.id);
    for (auto& interview : project.interviews) {
        std::erase_if(interview.findings, [&](const StudyFinding& finding) {
            return std::any_of(finding.sourceIDs.begin(), finding.sourceIDs.end(),
                               [&](const Uuid& id) { return gone.contains(id); });
        });
    }
    return removed;
}

} // namespace morvane

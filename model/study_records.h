#pragma once

#include "uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Seconds since 2001-01-01 00:00:00 UTC, the stored form of every record date.
using Timestamp = double;

// The current time as a Timestamp.
Timestamp timestampNow();

// One timed passage of a transcript.
struct StudySegment {
    Uuid id;
    double start = 0;
    double end = 0;
    std::string originalText;
    std::string text;
    std::string speaker;

    StudySegment() = default;
    // Both originalText and text take the given text.
    StudySegment(Uuid id, double start, double end, std::string text, std::string speaker);
    bool operator==(const StudySegment&) const = default;
};

// One finding ("constat"), resting on passages of its interview.
struct StudyFinding {
    Uuid id;
    std::string title;
    std::string observation;
    std::string question;
    std::vector<Uuid> sourceIDs;
    bool verified = false;
    bool assisted = false;

    StudyFinding() = default;
    // A new random id; not verified.
    StudyFinding(std::string title, std::string observation, std::string question,
                 std::vector<Uuid> sourceIDs, bool assisted);
    bool operator==(const StudyFinding&) const = default;
};

// One interview of a mission.
struct StudyInterview {
    Uuid id;
    std::string title;
    std::string participant;
    Timestamp date = 0;
    double duration = 0;
    std::string audioFilename;
    std::string transcript;
    std::vector<StudySegment> segments;
    std::vector<StudyFinding> findings;
    std::vector<Uuid> analyzedSegmentIDs;
    std::string note;

    StudyInterview() = default;
    // Dated now; no duration, transcript, passages or findings yet.
    StudyInterview(Uuid id, std::string title, std::string participant, std::string audioFilename);
    bool operator==(const StudyInterview&) const = default;
};

// A research mission.
struct StudyProject {
    Uuid id;
    std::string title;
    std::string objective;
    Timestamp date = 0;
    bool isExample = false;
    std::optional<std::string> exampleRevision;
    std::vector<StudyInterview> interviews;
    std::string conclusion;

    StudyProject() = default;
    // A new random id, dated now; no interviews, an empty conclusion.
    StudyProject(std::string title, std::string objective, bool isExample);
    bool operator==(const StudyProject&) const = default;
};

// Everything the library keeps: the whole content of its file.
struct StudyWorkspace {
    std::int64_t version = 1;
    std::vector<StudyProject> projects;

    bool operator==(const StudyWorkspace&) const = default;
};

// The findings of the interview that the consultant validated, in list order.
std::vector<StudyFinding> verifiedFindings(const StudyInterview& interview);

// The passages of the interview that the finding cites, each once, by
// ascending start (equal starts keep their list order). Unknown ids are skipped.
std::vector<StudySegment> sources(const StudyInterview& interview, const StudyFinding& finding);

// Number of validated findings over the mission's interviews.
std::int64_t verifiedCount(const StudyProject& project);

// Number of findings still to verify over the mission's interviews.
std::int64_t draftCount(const StudyProject& project);

// Corrects a passage in place. When the text or the speaker really changes
// (canonical equality), the passage leaves the examined list and every finding
// that cites it goes back to verification. Unknown ids change nothing.
void correctSegment(StudyInterview& interview, const Uuid& segmentID, std::string_view text,
                    std::string_view speaker);

// Removes an interview from its mission, with its passages and its findings;
// a finding of another interview that cites one of the removed passages goes
// too, since a finding always rests on passages that exist. Returns the
// removed interview (its audio copy is the caller's to dispose of), or
// nothing when the mission holds no interview of that id and is unchanged.
std::optional<StudyInterview> removeInterview(StudyProject& project, const Uuid& interviewID);

} // namespace morvane

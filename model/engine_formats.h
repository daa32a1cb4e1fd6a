#pragma once

// The JSON documents exchanged with the two local tools.

#include "study_error.h"
#include "study_records.h"

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// One element of the speech tool's JSON output: offsets in milliseconds.
struct TimedText {
    double from = 0;
    double to = 0;
    std::string text;
};

// The speech tool's JSON output made valid UTF-8 without losing a segment:
// a character whose bytes the tool split between the end of one segment's
// "text" and the start of the next one's is joined again at the end of the
// first; any other ill-formed byte inside a string becomes U+FFFD. Bytes
// outside strings are left as they are.
std::string repairedTranscriptionPayload(std::string_view bytes);

// Reads the "transcription" array of the speech tool's JSON output (each
// element with "offsets" {"from", "to"} and "text"; other members ignored).
// Its text is repaired first (repairedTranscriptionPayload); raw control
// characters inside its strings, which the tool does not escape, are accepted.
Expected<std::vector<TimedText>> decodeTranscriptionPayload(std::string_view bytes);

// The user turn of the findings prompt: compact JSON
// {"objective":…,"sources":[{"index":0,"text":…,"speaker":…},…]} with keys in
// that order and "/" written "\/". Ill-formed UTF-8 is repaired with U+FFFD.
std::string analysisInputJSON(std::string_view objective, const std::vector<StudySegment>& batch);

} // namespace morvane

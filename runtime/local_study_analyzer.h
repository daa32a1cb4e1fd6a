#pragma once

#include "local_error.h"
#include "local_rewriter.h"
#include "study_records.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Asks the local instruction model for findings about one batch of passages:
// a ChatML prompt around a JSON list of the passages, an end marker unique to
// the call, then the suggestion parser. Lives for one findings run.
class LocalStudyAnalyzer {
public:
    // Where the end markers come from: a fresh one per call (makeMarker).
    // Tests give a fixed one, so that a scripted model can end its answer.
    using MarkerSource = std::function<std::string()>;

    explicit LocalStudyAnalyzer(RewriterSettings settings = {}, MarkerSource markers = {});

    // Blocks for one completion; call it off the interface thread. Returns
    // unverified, assisted findings citing passages of the batch.
    LocalResult<std::vector<StudyFinding>> analyze(const std::vector<StudySegment>& batch, std::string_view objective,
                                                   const std::filesystem::path& engine,
                                                   const std::filesystem::path& model);

    // Stops the running completion; the analyzer refuses all later work.
    void cancel() { runner_.cancel(); }

    // "[MORVANE_ETUDE_" + 8 characters of a fresh UUID + "]".
    static std::string makeMarker();
    // The whole ChatML prompt for a batch.
    static std::string prompt(const std::vector<StudySegment>& batch, std::string_view objective,
                              std::string_view marker);

private:
    LocalRewriter runner_;
    MarkerSource markers_;
};

} // namespace morvane

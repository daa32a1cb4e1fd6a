#include "study_store.h"

#include "study_suggestion_parser.h"
#include "unicode_text.h"

#include <algorithm>
#include <unordered_set>

namespace morvane {

namespace {
const char* const findingsKept = "Les constats déjà préparés sont conservés. ";
}

void StudyStore::prepareFindings()
{
    const auto* selected = interview();
    const auto* mission = project();
    if (busy_ || !projectID_ || !selected || !mission)
        return;
    std::vector<StudySegment> pending;
    for (const auto& segment : selected->segments) {
        if (std::find(selected->analyzedSegmentIDs.begin(), selected->analyzedSegmentIDs.end(), segment.id)
            == selected->analyzedSegmentIDs.end())
            pending.push_back(segment);
    }
    if (pending.empty()) {
        setNotice("Tous les passages ont été parcourus. Vous pouvez ajouter vos propres constats depuis la "
                  "transcription.");
        return;
    }
    auto cut = StudySuggestionParser::batches(pending, StudySuggestionParser::defaultBatchBytes);
    // A passage too long for one call is left out, named by its time, and
    // stays pending: the others are prepared all the same.
    const auto skipped = StudySuggestionParser::skippedNotice(cut.skipped);
    if (cut.groups.empty()) {
        setNotice(skipped + " Vous pouvez ajouter vos propres constats depuis la transcription.");
        return;
    }
    if (!skipped.empty())
        setNotice(skipped);
    analyzer_ = std::make_shared<LocalStudyAnalyzer>(options_.rewriter, options_.analysisMarkers);
    const auto token = Uuid::random();
    job_ = token;
    setBusy(true);
    stopPlayback();
    auto batches = std::make_shared<const std::vector<std::vector<StudySegment>>>(std::move(cut.groups));
    // The objective of this moment holds for every batch of the run.
    prepareBatch(token, mission->id, selected->id, mission->objective, skipped, std::move(batches), 0);
}

void StudyStore::prepareBatch(const Uuid& token, const Uuid& projectID, const Uuid& interviewID,
                              const std::string& objective, const std::string& skipped,
                              std::shared_ptr<const std::vector<std::vector<StudySegment>>> batches,
                              std::size_t index)
{
    if (!holds(token))
        return;
    const auto count = batches->size();
    if (index == count) {
        finish(token, std::nullopt);
        setNotice((skipped.empty() ? std::string() : skipped + " ")
                  + "Préparation terminée. Chaque proposition attend votre vérification ; aucune n’est validée "
                    "automatiquement.");
        return;
    }
    setProgress("Préparation des constats · passage " + std::to_string(index + 1) + " sur " + std::to_string(count));
    setProgressFraction(static_cast<double>(index) / static_cast<double>(count));

    const auto analyzer = analyzer_;
    const auto [tool, model] = completionPaths();
    inBackground([=, this]() -> std::function<void()> {
        auto findings = analyzer->analyze((*batches)[index], objective, tool, model);
        return [=, this, findings = std::move(findings)] {
            if (!findings) {
                finish(token, findingsKept + findings.error().errorDescription());
                return;
            }
            if (!holds(token))
                return;
            const auto& batch = (*batches)[index];
            auto status = changeInterview(projectID, interviewID, [&](StudyInterview& interview) -> Status {
                interview.findings.insert(interview.findings.end(), findings->begin(), findings->end());
                std::unordered_set<Uuid> seen;
                std::vector<Uuid> analyzed;
                for (const auto& id : interview.analyzedSegmentIDs) {
                    if (seen.insert(id).second)
                        analyzed.push_back(id);
                }
                for (const auto& segment : batch) {
                    if (seen.insert(segment.id).second)
                        analyzed.push_back(segment.id);
                }
                interview.analyzedSegmentIDs = std::move(analyzed);
                return {};
            });
            if (!status) {
                finish(token, findingsKept + status.error().message);
                return;
            }
            prepareBatch(token, projectID, interviewID, objective, skipped, batches, index + 1);
        };
    });
}

std::optional<Uuid> StudyStore::addFinding(const Uuid& sourceID)
{
    if (!projectID_ || !interviewID_)
        return std::nullopt;
    StudyFinding finding("Nouveau constat", "", "", {sourceID}, false);
    auto status = changeInterview(*projectID_, *interviewID_, [&](StudyInterview& interview) -> Status {
        interview.findings.push_back(finding);
        return {};
    });
    if (!status) {
        setError(status.error().message);
        return std::nullopt;
    }
    return finding.id;
}

bool StudyStore::saveFinding(const Uuid& id, const std::string& title, const std::string& observation,
                             const std::string& question, bool verified)
{
    if (!projectID_ || !interviewID_)
        return false;
    auto status = changeInterview(*projectID_, *interviewID_, [&](StudyInterview& interview) -> Status {
        auto found = std::find_if(interview.findings.begin(), interview.findings.end(),
                                  [&](const StudyFinding& f) { return f.id == id; });
        if (found == interview.findings.end())
            return StudyError::invalid("Constat introuvable.");
        found->title = std::string(trimmed(title));
        found->observation = std::string(trimmed(observation));
        found->question = std::string(trimmed(question));
        found->verified = verified;
        return {};
    });
    if (!status) {
        setError(status.error().message);
        return false;
    }
    return true;
}

void StudyStore::removeFinding(const Uuid& id)
{
    if (!projectID_ || !interviewID_)
        return;
    auto status = changeInterview(*projectID_, *interviewID_, [&](StudyInterview& interview) -> Status {
        std::erase_if(interview.findings, [&](const StudyFinding& f) { return f.id == id; });
        return {};
    });
    if (!status)
        setError(status.error().message);
}

bool StudyStore::correctSegment(const Uuid& id, const std::string& text, const std::string& speaker)
{
    if (!projectID_ || !interviewID_)
        return false;
    auto status = changeInterview(*projectID_, *interviewID_, [&](StudyInterview& interview) -> Status {
        morvane::correctSegment(interview, id, text, speaker);
        return {};
    });
    if (!status) {
        setError(status.error().message);
        return false;
    }
    setNotice("Source corrigée. Les constats qui la citent doivent être vérifiés de nouveau.");
    return true;
}

} // namespace morvane

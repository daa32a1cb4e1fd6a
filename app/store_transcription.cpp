#include "study_store.h"

namespace morvane {

namespace {
const char* const audioKept = "L’audio est conservé. ";
}

void StudyStore::transcribe(const Uuid& projectID, const Uuid& interviewID, const std::string& audioFilename,
                            const std::string& sourceName, const Uuid& token)
{
    if (!library_) {
        finish(token, audioKept + std::string("Bibliothèque indisponible."));
        return;
    }
    auto audio = library_->audioURL(audioFilename);
    if (!audio) {
        finish(token, audioKept + audio.error().message);
        return;
    }
    auto engine = std::make_shared<LocalEngine>(options_.engine);
    engine_ = engine;
    const auto [tool, model] = speechPaths();
    const auto language = language_;
    setProgress("Transcription locale… Vous pouvez annuler sans perdre l’audio.");
    setProgressFraction(std::nullopt);

    inBackground([=, this, location = *audio]() -> std::function<void()> {
        auto recognition = engine->transcribe(location, tool, model, language, "", sourceName);
        return [=, this, recognition = std::move(recognition)] {
            if (!recognition) {
                finish(token, audioKept + recognition.error().errorDescription());
                return;
            }
            if (!holds(token))
                return;
            auto status = changeInterview(projectID, interviewID, [&](StudyInterview& interview) -> Status {
                interview.transcript = recognition->text;
                interview.duration = recognition->audioDuration;
                interview.segments.clear();
                for (const auto& segment : recognition->segments)
                    interview.segments.emplace_back(Uuid::random(), segment.start, segment.end, segment.text, "");
                interview.note = interview.segments.empty()
                                     ? "La transcription n’a pas de repères temporels exploitables. Aucun constat "
                                       "sourcé ne sera généré."
                                     : "";
                return {};
            });
            if (!status) {
                finish(token, audioKept + status.error().message);
                return;
            }
            finish(token, std::nullopt);
            setNotice("Transcription conservée. Préparez vos constats, puis vérifiez-les à l’écoute.");
        };
    });
}

void StudyStore::retryTranscription()
{
    const auto* selected = interview();
    if (busy_ || !projectID_ || !selected || !selected->segments.empty())
        return;
    // The name the recording was imported under is not kept: its title and
    // the extension of its copy stand for it.
    const auto sourceName = selected->title + std::filesystem::path(selected->audioFilename).extension().string();
    const auto interviewID = selected->id;
    const auto audioFilename = selected->audioFilename;
    const auto token = Uuid::random();
    job_ = token;
    setBusy(true);
    transcribe(*projectID_, interviewID, audioFilename, sourceName, token);
}

} // namespace morvane

#include "study_store.h"

#include "file_errors.h"
#include "file_removal.h"
#include "study_json.h"
#include "unicode_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace morvane {

bool StudyStore::createProject(const std::string& title, const std::string& objective)
{
    StudyProject mission(std::string(trimmed(title)), std::string(trimmed(objective)), false);
    auto status = mutate([&](StudyWorkspace& copy) -> Status {
        copy.projects.push_back(mission);
        return {};
    });
    if (!status) {
        setError(status.error().message);
        return false;
    }
    selectProject(mission);
    return true;
}

bool StudyStore::updateProject(const std::string& title, const std::string& objective, const std::string& conclusion)
{
    if (!projectID_)
        return false;
    const auto id = *projectID_;
    auto status = mutate([&](StudyWorkspace& copy) -> Status {
        for (auto& mission : copy.projects) {
            if (mission.id == id) {
                mission.title = title;
                mission.objective = objective;
                mission.conclusion = conclusion;
            }
        }
        return {};
    });
    if (!status) {
        setError(status.error().message);
        return false;
    }
    return true;
}

void StudyStore::deleteProject()
{
    if (busy_)
        return;
    const auto* selected = project();
    if (!selected || !library_)
        return;
    const auto removed = *selected;
    auto status = mutate([&](StudyWorkspace& copy) -> Status {
        std::erase_if(copy.projects, [&](const StudyProject& p) { return p.id == removed.id; });
        return {};
    });
    if (!status) {
        setError(status.error().message);
        return;
    }
    stopPlayback();
    if (workspace_.projects.empty()) {
        setProjectID(std::nullopt);
        setInterviewID(std::nullopt);
    } else {
        const auto& first = workspace_.projects.front();
        setProjectID(first.id);
        setInterviewID(first.interviews.empty() ? std::nullopt : std::optional<Uuid>(first.interviews.front().id));
    }

    // The records are gone first: a failed move never brings a mission back.
    const int failures = trashAudioCopies(removed.interviews);
    setNotice(failures == 0 ? "Mission retirée. Les copies audio ont été placées dans la Corbeille."
                            : "Mission retirée. Certaines copies audio restent dans la bibliothèque ; vérifiez le "
                              "dossier Audio.");
}

int StudyStore::trashAudioCopies(const std::vector<StudyInterview>& interviews)
{
    int failures = 0;
    for (const auto& interview : interviews) {
        auto location = library_->audioURL(interview.audioFilename);
        if (!location) {
            ++failures;
            continue;
        }
        std::error_code error;
        if (!fs::exists(fs::symlink_status(*location, error)))
            continue;
        if (!services_.trash->moveToTrash(*location))
            ++failures;
    }
    return failures;
}

void StudyStore::removeInterview()
{
    if (busy_ || !library_)
        return;
    const auto* selected = interview();
    if (!selected)
        return;
    const auto missionID = *projectID_;
    const auto interviewID = selected->id;
    std::optional<StudyInterview> removed;
    auto status = mutate([&](StudyWorkspace& copy) -> Status {
        auto mission = std::find_if(copy.projects.begin(), copy.projects.end(),
                                    [&](const StudyProject& p) { return p.id == missionID; });
        if (mission != copy.projects.end())
            removed = morvane::removeInterview(*mission, interviewID);
        if (!removed)
            return StudyError::invalid("Cet entretien n’est plus disponible.");
        return {};
    });
    if (!status) {
        setError(status.error().message);
        return;
    }
    stopPlayback();
    const auto* mission = project();
    setInterviewID(mission && !mission->interviews.empty() ? std::optional<Uuid>(mission->interviews.front().id)
                                                           : std::nullopt);
    setFocusedSegmentID(std::nullopt);

    // As for a mission: the record is gone before its audio is moved.
    const int failures = trashAudioCopies({*removed});
    setNotice(failures == 0 ? "Entretien retiré. La copie audio a été placée dans la Corbeille."
                            : "Entretien retiré. La copie audio reste dans la bibliothèque ; vérifiez le dossier Audio.");
}

bool StudyStore::renameInterview(const std::string& title, const std::string& participant)
{
    if (!projectID_ || !interviewID_)
        return false;
    auto status = changeInterview(*projectID_, *interviewID_, [&](StudyInterview& interview) -> Status {
        interview.title = title;
        interview.participant = participant;
        return {};
    });
    if (!status) {
        setError(status.error().message);
        return false;
    }
    return true;
}

void StudyStore::removeAudioCopy(const std::string& name)
{
    if (!library_)
        return;
    if (auto location = library_->audioURL(name)) {
        std::error_code ignored;
        fs::remove(*location, ignored);
    }
}

void StudyStore::importAudio()
{
    if (busy_ || !library_ || !canWrite_ || !projectID_)
        return;
    services_.dialogs->chooseAudioFile([this](std::optional<fs::path> chosen) {
        if (chosen && !chosen->empty())
            startImport(*chosen);
    });
}

void StudyStore::startImport(const fs::path& chosen)
{
    // The window stayed live behind the panel: look again.
    if (busy_ || !library_ || !canWrite_ || !projectID_)
        return;
    const auto token = startJob("Copie de l’entretien sur cet ordinateur…");
    const auto interviewID = Uuid::random();
    const auto missionID = *projectID_;
    const auto* mission = project();
    char participant[32];
    std::snprintf(participant, sizeof participant, "P%02zu", mission ? mission->interviews.size() + 1 : 1);
    const std::string title(prefixGraphemes(chosen.stem().string(), 250));

    const StudyLibrary* library = &*library_;
    const auto source = chosen;
    const auto sourceName = chosen.filename().string();
    // A recording over two hours is refused before it is copied and converted
    // when its headers tell its length; cancelling stops the prober, and the
    // copy between two chunks.
    auto engine = std::make_shared<LocalEngine>(options_.engine);
    engine_ = engine;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    copyCancelled_ = stop;
    inBackground([=, this, participant = std::string(participant)]() -> std::function<void()> {
        if (auto length = engine->checkLength(source); !length) {
            std::optional<std::string> refusal;
            if (!length.error().isCancellation())
                refusal = length.error().errorDescription();
            return [=, this] { finish(token, refusal); };
        }
        auto copied = library->copyAudio(source, interviewID, stop.get());
        // Until an interview records it, the copy belongs to nobody: it goes
        // with this result when the result is dropped unapplied (the store
        // closing before it runs).
        std::shared_ptr<FileRemoval> unrecorded;
        if (copied)
            if (auto location = library->audioURL(copied.value()))
                unrecorded = std::make_shared<FileRemoval>(*location);
        return [=, this, copied = std::move(copied)] {
            if (!copied) {
                finish(token, copied.error().message);
                return;
            }
            const auto& name = copied.value();
            if (!holds(token)) {
                removeAudioCopy(name);
                return;
            }
            StudyInterview interview(interviewID, title, participant, name);
            auto status = mutate([&](StudyWorkspace& copy) -> Status {
                auto found = std::find_if(copy.projects.begin(), copy.projects.end(),
                                          [&](const StudyProject& p) { return p.id == missionID; });
                if (found == copy.projects.end())
                    return StudyError::invalid("Mission introuvable.");
                found->interviews.push_back(interview);
                return {};
            });
            if (!status) {
                removeAudioCopy(name);
                finish(token, status.error().message);
                return;
            }
            if (unrecorded)
                unrecorded->keep();
            setInterviewID(interviewID);
            setScreen("entretiens");
            transcribe(missionID, interviewID, name, sourceName, token);
        };
    });
}

void StudyStore::addExample()
{
    if (!library_)
        return;
    const auto resources = services_.locations->resourceFolder();
    if (!resources)
        return;
    const auto file = *resources / "Example" / "project.json";
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        setError(fileError("lire", file, errno).message);
        return;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto decoded = decodeProject(bytes.str(), "Le fichier d’exemple");
    if (!decoded) {
        setError(decoded.error().message);
        return;
    }
    auto example = std::move(decoded.value());
    if (!example.isExample || example.interviews.size() != 1) {
        setError("Exemple indisponible.");
        return;
    }
    const auto installed = std::find_if(workspace_.projects.begin(), workspace_.projects.end(),
                                        [&](const StudyProject& p) {
                                            return p.isExample && p.exampleRevision == example.exampleRevision;
                                        });
    if (installed != workspace_.projects.end()) {
        selectProject(*installed);
        return;
    }
    const bool earlier = std::any_of(workspace_.projects.begin(), workspace_.projects.end(),
                                     [](const StudyProject& p) { return p.isExample; });
    if (earlier)
        example.title += " · Nouvel audio";

    const auto interviewID = Uuid::random();
    auto copied = library_->copyAudio(*resources / "Example" / "example.wav", interviewID);
    if (!copied) {
        setError(copied.error().message);
        return;
    }
    example.id = Uuid::random();
    example.interviews.front().id = interviewID;
    example.interviews.front().audioFilename = *copied;
    auto status = mutate([&](StudyWorkspace& copy) -> Status {
        copy.projects.push_back(example);
        return {};
    });
    if (!status) {
        removeAudioCopy(*copied);
        setError(status.error().message);
        return;
    }
    selectProject(example);
    if (earlier)
        setNotice("Nouvel exemple audio ajouté. Vos essais précédents sont conservés dans leur mission.");
}

} // namespace morvane

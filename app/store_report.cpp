#include "study_store.h"

#include "atomic_file.h"
#include "study_formatting.h"

#include <algorithm>

namespace morvane {

void StudyStore::exportReport()
{
    const auto* mission = project();
    if (!mission || verifiedCount(*mission) < 1)
        return;
    services_.dialogs->chooseReportDestination(
        "Restitution — " + mission->title + ".md",
        [this, missionID = mission->id](std::optional<std::filesystem::path> destination) {
            if (!destination || destination->empty())
                return;
            // The report of the mission as it stands now: it may have changed
            // while the panel was open.
            const auto current = std::find_if(workspace_.projects.begin(), workspace_.projects.end(),
                                              [&](const StudyProject& p) { return p.id == missionID; });
            if (current == workspace_.projects.end() || verifiedCount(*current) < 1)
                return;
            if (auto status = writeFileAtomically(*destination, StudyFormatting::report(*current)); !status) {
                setError(status.error().message);
                return;
            }
            setNotice("Restitution exportée. Les brouillons et fichiers audio ne sont pas inclus.");
        });
}

void StudyStore::copyReport()
{
    const auto* mission = project();
    if (!mission || verifiedCount(*mission) < 1)
        return;
    services_.clipboard->setText(StudyFormatting::report(*mission));
    setNotice("Restitution validée copiée.");
}

} // namespace morvane

// The sentence of a failed file operation: "Impossible de <action> « <path> » :
// <reason>.", with "de" elided before a vowel.

#include "file_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace morvane {
namespace {

struct ActionCase {
    const char* action;
    const char* opening;
};

// clang-format off
const ActionCase kActions[] = {
    // Elided before a vowel, accented or not.
    {"ouvrir le dossier", "Impossible d’ouvrir le dossier"},
    {"examiner", "Impossible d’examiner"},
    {"écrire", "Impossible d’écrire"},
    {"écrire dans le dossier", "Impossible d’écrire dans le dossier"},
    {"accéder à", "Impossible d’accéder à"},
    {"installer", "Impossible d’installer"},
    {"utiliser", "Impossible d’utiliser"},
    {"y accéder", "Impossible d’y accéder"},
    {"Éditer", "Impossible d’Éditer"},
    {"être sûr de", "Impossible d’être sûr de"},
    // Kept before a consonant, h included.
    {"lire", "Impossible de lire"},
    {"remplacer", "Impossible de remplacer"},
    {"créer le dossier", "Impossible de créer le dossier"},
    {"confirmer l’écriture sur le disque dans", "Impossible de confirmer l’écriture sur le disque dans"},
    {"hisser", "Impossible de hisser"},
    {"copier l’audio vers", "Impossible de copier l’audio vers"},
};
// clang-format on

TEST(FileErrors, ElidesDeBeforeAVowelOnly)
{
    for (const auto& c : kActions) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(fileError(c.action, "/tmp/a b/missions.json", EACCES).message,
                  std::string(c.opening) + " « /tmp/a b/missions.json » : permission refusée.");
    }
}

TEST(FileErrors, NamesAnUnknownErrorByItsNumber)
{
    EXPECT_EQ(fileError("lire", "f", 4242).message, "Impossible de lire « f » : erreur système n° 4242.");
}

} // namespace
} // namespace morvane

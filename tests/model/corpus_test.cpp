// A corpus of library files, each broken in exactly one way against
// data/corpus/valid.json, loaded through StudyLibrary. Each must give its own
// message and leave the library exactly as it was; a library that could not
// load its file must then refuse to save over it. Then symbolic links in place
// of each entry of the library, made at test time.

#include "library_support.h"
#include "study_json.h"
#include "study_library.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace morvane {
namespace {

using namespace libtest;

const fs::path kCorpus = fs::path(MORVANE_TEST_DATA) / "corpus";

const std::string kConflict = "La bibliothèque a changé dans une autre application. Fermez puis rouvrez Mirelande "
                              "avant de poursuivre. Aucun fichier n’a été écrasé.";

std::string unreadable(const std::string& detail)
{
    return "Le fichier de bibliothèque est illisible : " + detail;
}

std::string syntax(int line, int column)
{
    return "Le fichier de bibliothèque n’est pas un JSON valide à la ligne " + std::to_string(line) + ", colonne "
           + std::to_string(column) + ".";
}

std::string outOfRange(int line, int column)
{
    return "Le fichier de bibliothèque contient un nombre hors limites à la ligne " + std::to_string(line)
           + ", colonne " + std::to_string(column) + ".";
}

struct BrokenFile {
    const char* file;
    std::string message;
};

// clang-format off
const BrokenFile kBrokenFiles[] = {
    // A required member is missing.
    {"missing-version.json", unreadable("le champ « version » manque.")},
    {"missing-projects.json", unreadable("le champ « projects » manque.")},
    {"missing-interview-note.json", unreadable("le champ « projects[0].interviews[0].note » manque.")},
    {"missing-passage-speaker.json", unreadable("le champ « projects[0].interviews[0].segments[1].speaker » manque.")},
    {"missing-finding-assisted.json", unreadable("le champ « projects[0].interviews[0].findings[0].assisted » manque.")},
    // A member has the wrong JSON type.
    {"version-as-text.json", unreadable("« version » devrait être un nombre entier.")},
    {"version-as-decimal.json", unreadable("« version » devrait être un nombre entier.")},
    {"duration-as-text.json", unreadable("« projects[0].interviews[0].duration » devrait être un nombre.")},
    {"is-example-as-number.json", unreadable("« projects[0].isExample » devrait être un booléen (true ou false).")},
    {"title-null.json", unreadable("« projects[0].title » devrait être un texte.")},
    {"projects-as-object.json", unreadable("« projects » devrait être une liste.")},
    {"interview-as-list.json", unreadable("« projects[0].interviews[0] » devrait être un objet.")},
    {"document-as-list.json", unreadable("le document devrait être un objet.")},
    {"example-revision-as-number.json", unreadable("« projects[1].exampleRevision » devrait être un texte ou null.")},
    {"source-id-as-number.json",
     unreadable("« projects[0].interviews[0].findings[0].sourceIDs[0] » devrait être un identifiant.")},
    // A member is present twice: only one value would be read.
    {"duplicate-member.json", unreadable("le champ « projects[0].title » apparaît deux fois.")},
    {"duplicate-passage-member.json",
     unreadable("le champ « projects[0].interviews[0].segments[1].speaker » apparaît deux fois.")},
    {"duplicate-version.json", unreadable("le champ « version » apparaît deux fois.")},
    // An identifier is malformed.
    {"id-too-short.json", unreadable("l’identifiant « projects[0].id » est mal formé.")},
    {"id-not-hex.json", unreadable("l’identifiant « projects[0].interviews[0].id » est mal formé.")},
    {"id-without-hyphens.json", unreadable("l’identifiant « projects[0].interviews[0].segments[0].id » est mal formé.")},
    {"analyzed-id-in-braces.json",
     unreadable("l’identifiant « projects[0].interviews[0].analyzedSegmentIDs[0] » est mal formé.")},
    // The document is not JSON: the message points at the first bad character.
    {"truncated.json", syntax(50, 38)},                 // cut inside the transcript: the end of the file
    {"trailing-comma.json", syntax(83, 1)},             // the "}" where a member name was due
    {"invalid-utf8.json", syntax(35, 53)},              // "è" written as the lone Latin-1 byte E8
    // A number beyond what a double or a 64-bit integer holds.
    {"date-out-of-range.json", outOfRange(5, 16)},                // 1e400: dates are finite
    {"integer-out-of-range.json", outOfRange(41, 23)},            // 24 digits
    {"version-out-of-range.json", unreadable("« version » est un nombre hors limites.")}, // 2^63
    {"empty.json", "Le fichier de bibliothèque n’est pas un JSON valide : il est vide."},
    // Each rule of the records, in the order they are checked.
    {"version-2.json", "Version de bibliothèque inconnue. Vos fichiers ont été conservés."},
    {"duplicate-missions.json", "Missions dupliquées."},
    {"blank-mission-title.json", "Titre de mission invalide."},
    {"long-objective.json", "Texte de mission trop long."},     // 4001 characters
    {"duplicate-interview.json", "Entretien dupliqué."},       // the same id in two missions
    {"empty-interview-title.json", "Nom d’entretien invalide."},
    {"audio-path.json", "Référence audio invalide."},           // "../../.ssh/id_rsa"
    {"long-duration.json", "Durée invalide."},                  // 7200.5 s
    {"long-note.json", "Entretien trop volumineux."},           // 4001 characters
    {"duplicate-passages.json", "Passages dupliqués."},
    {"duplicate-findings.json", "Constats dupliqués."},
    {"analyzed-unknown-passage.json", "Progression sans source."},
    {"passage-ends-at-start.json", "Horodatage invalide."},
    {"blank-passage.json", "Passage invalide."},
    {"blank-finding-title.json", "Constat invalide."},
    {"finding-without-source.json", "Un constat doit avoir une source réelle."},
    {"verified-empty-finding.json", "Un constat vide ne peut pas être validé."},
};
// clang-format on

void PrintTo(const BrokenFile& broken, std::ostream* out)
{
    *out << broken.file;
}

class Corpus : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(Corpus, RefusesTheFileWithItsMessageAndWritesNothing)
{
    const auto& broken = GetParam();
    TempFolder temp;
    const auto root = temp / "library";
    auto library = StudyLibrary::create(root);
    ASSERT_TRUE(library);
    fs::copy_file(kCorpus / broken.file, library->file());
    const auto bytes = readBytes(library->file());
    const auto before = snapshot(temp.path());

    auto loaded = library->load();
    ASSERT_FALSE(loaded) << broken.file << " loaded";
    EXPECT_EQ(loaded.error().message, broken.message) << broken.file;
    EXPECT_TRUE(sameContent(before, snapshot(temp.path()))) << broken.file;

    // Having read nothing, the library must not save over the file.
    auto status = library->save(StudyWorkspace{});
    ASSERT_FALSE(status) << broken.file << " was overwritten";
    EXPECT_EQ(status.error().message, kConflict);
    EXPECT_EQ(readBytes(library->file()), bytes);
    auto after = snapshot(temp.path());
    after.erase("library/.lock"); // the save's lock file, always left in place
    EXPECT_TRUE(sameContent(before, after)) << broken.file;
}

INSTANTIATE_TEST_SUITE_P(LibraryCorpus, Corpus, ::testing::ValuesIn(kBrokenFiles), [](const auto& test) {
    std::string name = test.param.file;
    name = name.substr(0, name.find('.'));
    for (auto& c : name) {
        if (c == '-')
            c = '_';
    }
    return name;
});

TEST(LibraryCorpus, TheReferenceFileLoadsSoEachBrokenOneFailsForItsOwnReason)
{
    TempFolder temp;
    auto library = StudyLibrary::create(temp / "library");
    ASSERT_TRUE(library);
    fs::copy_file(kCorpus / "valid.json", library->file());

    auto loaded = library->load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->projects.size(), 2u);
    const auto& first = loaded->projects[0].interviews.at(0);
    EXPECT_EQ(first.segments.size(), 2u);
    EXPECT_EQ(first.findings.size(), 1u);
    EXPECT_EQ(loaded->projects[0].exampleRevision, std::nullopt);
    EXPECT_EQ(loaded->projects[1].exampleRevision, "2024-06");
    // The file was read as it stands, so a save replaces it and backs it up.
    ASSERT_TRUE(library->save(*loaded));
    EXPECT_EQ(readBytes(temp / "library" / "missions.previous.json"), readBytes(kCorpus / "valid.json"));
}

TEST(LibraryCorpus, AByteOrderMarkAtTheStartIsAcceptedAndKeptInTheBackup)
{
    TempFolder temp;
    auto library = StudyLibrary::create(temp / "library");
    ASSERT_TRUE(library);
    fs::copy_file(kCorpus / "byte-order-mark.json", library->file());
    ASSERT_EQ(readBytes(library->file()).substr(0, 3), "\xEF\xBB\xBF");

    auto loaded = library->load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    auto reference = StudyLibrary::create(temp / "reference");
    ASSERT_TRUE(reference);
    fs::copy_file(kCorpus / "valid.json", reference->file());
    EXPECT_EQ(*loaded, *reference->load());

    // The next save writes the file without the mark; the backup keeps the
    // file as it was, mark included.
    ASSERT_TRUE(library->save(*loaded));
    EXPECT_EQ(readBytes(library->file()).substr(0, 1), "{");
    EXPECT_EQ(readBytes(temp / "library" / "missions.previous.json"), readBytes(kCorpus / "byte-order-mark.json"));
}

// --- symbolic links in place of the library's entries ------------------------

enum class Step { create, load, saveAfterLoad };

struct LinkCase {
    const char* name;
    // Puts the link in place inside `temp`, whose "library" is the root.
    void (*arrange)(const fs::path& temp);
    Step step;
    std::string message;
};

const fs::path kRoot = "library";

void writeValidLibrary(const fs::path& temp)
{
    fs::create_directories(temp / kRoot / "Audio");
    fs::copy_file(kCorpus / "valid.json", temp / kRoot / "missions.json");
}

const LinkCase kLinks[] = {
    {"Root",
     [](const fs::path& temp) {
         fs::create_directories(temp / "real");
         fs::create_directory_symlink("real", temp / kRoot);
     },
     Step::create, "Le dossier de bibliothèque doit être un dossier local direct."},
    {"Audio",
     [](const fs::path& temp) {
         fs::create_directories(temp / kRoot);
         fs::create_directories(temp / "sounds");
         fs::create_directory_symlink("../sounds", temp / kRoot / "Audio");
     },
     Step::create, "Le dossier de bibliothèque doit être un dossier local direct."},
    {"MissionsAtLoad",
     [](const fs::path& temp) {
         fs::create_directories(temp / kRoot / "Audio");
         fs::copy_file(kCorpus / "valid.json", temp / "elsewhere.json");
         fs::create_symlink("../elsewhere.json", temp / kRoot / "missions.json");
     },
     Step::load, "Bibliothèque trop volumineuse ou référence invalide. Aucun fichier modifié."},
    {"MissionsAtSave",
     [](const fs::path& temp) {
         // Swapped for a link to the same bytes after the load.
         fs::rename(temp / kRoot / "missions.json", temp / "elsewhere.json");
         fs::create_symlink("../elsewhere.json", temp / kRoot / "missions.json");
     },
     Step::saveAfterLoad, "Référence de bibliothèque invalide."},
    {"Lock",
     [](const fs::path& temp) {
         writeBytes(temp / "elsewhere.lock", "");
         fs::create_symlink("../elsewhere.lock", temp / kRoot / ".lock");
     },
     Step::saveAfterLoad, "Impossible de verrouiller la bibliothèque."},
};

void PrintTo(const LinkCase& link, std::ostream* out)
{
    *out << link.name;
}

class Link : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Link, IsRefusedAndNothingIsWrittenAnywhere)
{
    const auto& link = GetParam();
    TempFolder temp;
    const auto root = temp / kRoot;
    std::string message;
    if (link.step == Step::create) {
        link.arrange(temp.path());
        const auto before = snapshot(temp.path());
        auto library = StudyLibrary::create(root);
        ASSERT_FALSE(library);
        message = library.error().message;
        EXPECT_TRUE(sameContent(before, snapshot(temp.path())));
    } else {
        if (link.step == Step::saveAfterLoad)
            writeValidLibrary(temp.path());
        auto library = StudyLibrary::create(root);
        ASSERT_TRUE(library) << library.error().message;
        if (link.step == Step::load) {
            link.arrange(temp.path());
            const auto before = snapshot(temp.path());
            auto loaded = library->load();
            ASSERT_FALSE(loaded);
            message = loaded.error().message;
            EXPECT_TRUE(sameContent(before, snapshot(temp.path())));
        } else {
            auto loaded = library->load();
            ASSERT_TRUE(loaded) << loaded.error().message;
            link.arrange(temp.path());
            // The lock file is the one entry a refused save may add.
            auto before = snapshot(temp.path());
            before.emplace("library/.lock", "");
            auto status = library->save(*loaded);
            ASSERT_FALSE(status);
            message = status.error().message;
            EXPECT_TRUE(sameContent(before, snapshot(temp.path())));
        }
    }
    EXPECT_EQ(message, link.message);
}

INSTANTIATE_TEST_SUITE_P(LibraryCorpus, Link, ::testing::ValuesIn(kLinks),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace morvane

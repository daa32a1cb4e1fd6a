// The on-disk library: folders, load, save (backup, conflicts, lock, limits,
// atomic writes), audio copies and audio locations. Each test works in its own
// temporary folder.

#include "library_support.h"
#include "study_json.h"
#include "study_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace morvane {
namespace {

using namespace libtest;
using ::testing::HasSubstr;

// Every expected message below is compared whole through messageOf, so a change of wording in the
// library must be copied here. The library reports kNotDirect when the root, or its Audio folder,
// is a link.
const std::string kNotDirect = "Le dossier de bibliothèque doit être un dossier local direct.";
// The test expects load to report kUnreadable for each file it refuses to read: a link in place of
// missions.json, a FIFO, or a file one byte over kLimit.
const std::string kUnreadable = "Bibliothèque trop volumineuse ou référence invalide. Aucun fichier modifié.";
// The test expects save to report kConflict when missions.json no longer holds the bytes the
// object last loaded or wrote. That covers a changed byte, an added byte, a deleted file, a file
// created after an empty load, and a failed load.
const std::string kConflict = "La bibliothèque a changé dans une autre application. Fermez puis rouvrez Mirelande "
                              "avant de poursuivre. Aucun fichier n’a été écrasé.";
// Expected when another open file description holds the exclusive flock on .lock; the save fails
// at once instead of waiting.
const std::string kBusy = "La bibliothèque est utilisée par une autre fenêtre. Réessayez.";
// Expected when .lock is a link, even a dangling one, so that the library never creates a file
// through it.
const std::string kNoLock = "Impossible de verrouiller la bibliothèque.";
// Expected from save when missions.json is a link or a FIFO, even if the link leads to exactly the
// expected bytes.
const std::string kBadReference = "Référence de bibliothèque invalide.";
// Expected when the encoded workspace is longer than kLimit; nothing is written, not even the lock
// file.
const std::string kTooBig = "La bibliothèque atteint 64 Mo. Exportez vos missions avant d’en ajouter. "
                            "Aucun entretien n’a été supprimé.";
// Expected when writing the temporary or backup file fails, whether from folder permissions or
// from the file-size limit set by FileSizeLimit.
const std::string kCannotWrite = "Écriture impossible : vérifiez l’espace disque.";
// Expected when a rename fails, here a rename onto a folder standing in place of the backup.
const std::string kSaveFailed = "La sauvegarde a échoué. La version précédente est conservée.";
// Expected for a source over 2 GiB (2,147,483,648 bytes) and also for a folder named like an audio
// file.
const std::string kAudioSize = "Choisissez un fichier audio de moins de 2 Go.";
// Expected for a source whose extension is not in the list, whatever its bytes.
const std::string kAudioFormat = "Formats acceptés : WAV, M4A, MP3, AIFF, CAF, MP4, OGG, Opus, FLAC ou WebM.";
// Expected from audioURL for anything that is not a bare file name.
const std::string kAudioReference = "Référence audio invalide.";
// Expected when an entry in the Audio folder is a link leading outside it, or a link that leads
// nowhere.
const std::string kAudioOutside = "Le fichier audio sort de la bibliothèque.";

// 64 MiB, that is 64 × 1024 × 1024 = 67,108,864 bytes. Load and save both accept exactly this size
// and refuse one byte more.
constexpr std::size_t kLimit = 67'108'864;

template <class T>
std::string messageOf(const T& result)
{
    // A success gives "(success)", which equals no expected message, so EXPECT_EQ on an unexpected
    // success fails with readable text and never calls error() on a value.
    return result ? std::string("(success)") : result.error().message;
}

// A temporary folder with a library root inside it, not yet created, and a
// fixed umask so that a folder or file created with loose permissions shows.
// Whatever a test did, no temporary ".save-" file may be left in the root.
class LibraryTest : public ::testing::Test {
protected:
    // A fixed umask of 022 makes the mode checks meaningful: a folder created with the default
    // 0777 would read 0755, so a 0700 result shows the library set the mode itself. TearDown
    // restores the previous mask.
    void SetUp() override { previousMask_ = ::umask(022); }
    void TearDown() override
    {
        ::umask(previousMask_);
        // The root may never have been created (a test where it is a file, for example), so the
        // leftover check runs only on a real folder.
        if (fs::is_directory(root())) {
            EXPECT_FALSE(hasTemporary(root())) << "a temporary .save- file was left in the library";
        }
    }

    // The root sits inside the private temporary folder, which is removed on every exit path.
    // Tests build links and outside files beside it in temp_.
    fs::path root() const { return temp_ / "Morvane Entretiens"; }
    fs::path missions() const { return root() / "missions.json"; }
    fs::path previous() const { return root() / "missions.previous.json"; }
    fs::path lockFile() const { return root() / ".lock"; }

    // Helpers cannot use ASSERT in a function that returns a value, so failures throw instead;
    // gtest catches the exception and reports the test as failed.
    StudyLibrary open()
    {
        auto library = StudyLibrary::create(root());
        if (!library)
            throw std::runtime_error("create failed: " + library.error().message);
        // The library object is moved out of the result.
        return std::move(library.value());
    }

    // A library that loaded an empty root and saved `workspace` once.
    StudyLibrary saved(const StudyWorkspace& workspace)
    {
        // The load is required before the save: it records that no missions.json exists, and the
        // first save then compares against that state instead of counting an unseen file as a
        // conflict.
        auto library = open();
        if (!library.load())
            throw std::runtime_error("load failed");
        if (auto status = library.save(workspace); !status)
            throw std::runtime_error("save failed: " + status.error().message);
        // The returned object remembers the bytes it wrote, so later saves through it pass the
        // conflict check.
        return library;
    }

    TempFolder temp_;

private:
    // Holds the umask found in SetUp, restored in TearDown so other tests in the process keep
    // their own.
    mode_t previousMask_ = 0;
};

// --- create ---------------------------------------------------------------

TEST_F(LibraryTest, CreateMakesRootAndAudioWithIntermediatesPrivate)
{
    // Three missing levels: every one must be created, not only the last.
    const auto deep = temp_ / "data" / "home" / "Morvane Entretiens";
    auto library = StudyLibrary::create(deep);
    ASSERT_TRUE(library) << messageOf(library);

    // Intermediate folders must be 0700 as well, not only the root and Audio.
    for (const auto& folder : {temp_ / "data", temp_ / "data" / "home", deep, deep / "Audio"}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    EXPECT_EQ(library->root(), deep);
    EXPECT_EQ(library->media(), deep / "Audio");
    EXPECT_EQ(library->file(), deep / "missions.json");
    // Creating the library writes neither missions.json nor .lock; only the Audio folder appears.
    EXPECT_EQ(entries(deep), std::set<std::string>{"Audio"});
}

TEST_F(LibraryTest, CreateKeepsThePermissionsOfExistingFolders)
{
    fs::create_directories(root() / "Audio");
    // Loose modes set on folders that already exist must survive create: the library sets 0700
    // only on folders it makes.
    fs::permissions(root(), fs::perms(0755));
    fs::permissions(root() / "Audio", fs::perms(0750));

    ASSERT_TRUE(StudyLibrary::create(root()));
    EXPECT_EQ(modeOf(root()), 0755u);
    EXPECT_EQ(modeOf(root() / "Audio"), 0750u);
}

TEST_F(LibraryTest, CreateRefusesARootGivenAsALinkEvenWithATrailingSlash)
{
    fs::create_directories(temp_ / "real");
    // The root is a link to a real folder, which an ordinary path check would follow.
    fs::create_directory_symlink(temp_ / "real", root());

    // With a trailing slash, POSIX path resolution follows the final link even for lstat, so this
    // second spelling tests that the check is not fooled by it.
    for (const auto& given : {root(), fs::path(root().string() + "/")}) {
        auto library = StudyLibrary::create(given);
        EXPECT_EQ(messageOf(library), kNotDirect) << given;
    }
}

TEST_F(LibraryTest, CreateRefusesAnAudioFolderThatIsALink)
{
    fs::create_directories(root());
    fs::create_directories(temp_ / "elsewhere");
    fs::create_directory_symlink(temp_ / "elsewhere", root() / "Audio");

    EXPECT_EQ(messageOf(StudyLibrary::create(root())), kNotDirect);
    // Refused before anything is created through the link: the link's target stays empty.
    EXPECT_TRUE(fs::is_empty(temp_ / "elsewhere"));
}

TEST_F(LibraryTest, CreateAcceptsALinkHigherUpThePath)
{
    // Only the library folder itself must be direct; the folders above it may
    // be reached through links, as system folders often are.
    fs::create_directories(temp_ / "real");
    // Only temp_/via is a link; the library folder under it is created as a real folder inside
    // temp_/real.
    fs::create_directory_symlink(temp_ / "real", temp_ / "via");
    auto library = StudyLibrary::create(temp_ / "via" / "library");
    ASSERT_TRUE(library) << messageOf(library);
    EXPECT_TRUE(fs::is_directory(temp_ / "real" / "library" / "Audio"));
}

TEST_F(LibraryTest, CreateFailsOnARootThatIsAFile)
{
    // A regular file at the root path: create must fail and leave its bytes as they were. Only a
    // non-empty message is required, not a fixed text.
    writeBytes(root(), "not a folder");
    auto library = StudyLibrary::create(root());
    ASSERT_FALSE(library);
    EXPECT_FALSE(library.error().message.empty());
    EXPECT_EQ(readBytes(root()), "not a folder");
}

// --- load -----------------------------------------------------------------

TEST_F(LibraryTest, LoadWithoutFileGivesANewWorkspaceAndWritesNothing)
{
    // The first load on an empty root creates no lock and no file, and returns a default workspace
    // whose version is 1.
    auto library = open();
    auto workspace = library.load();
    ASSERT_TRUE(workspace) << messageOf(workspace);
    EXPECT_EQ(*workspace, StudyWorkspace{});
    EXPECT_EQ(workspace->version, 1);
    EXPECT_EQ(entries(root()), std::set<std::string>{"Audio"});
}

TEST_F(LibraryTest, LoadReadsWhatAnotherLibraryObjectSaved)
{
    const auto workspace = sampleWorkspace();
    // The library returned by saved is discarded; a second, independent object must read the same
    // workspace from disk.
    saved(workspace);
    auto fresh = open();
    auto loaded = fresh.load();
    ASSERT_TRUE(loaded) << messageOf(loaded);
    EXPECT_EQ(*loaded, workspace);
}

TEST_F(LibraryTest, LoadRefusesALinkInPlaceOfTheFile)
{
    // The link leads to a perfectly readable library: following it would load.
    auto library = open();
    // The link's target is a valid encoding, so only a check of the entry itself can refuse it.
    const auto elsewhere = temp_ / "elsewhere.json";
    writeBytes(elsewhere, *encodeWorkspace(sampleWorkspace()));
    fs::create_symlink(elsewhere, missions());
    // The snapshot covers the whole temporary folder, so a write through the link to
    // elsewhere.json would show as a change.
    const auto before = snapshot(temp_.path());

    EXPECT_EQ(messageOf(library.load()), kUnreadable);
    EXPECT_TRUE(sameContent(before, snapshot(temp_.path())));
}

TEST_F(LibraryTest, LoadAcceptsAFileOfExactlyTheLimitAndRefusesOneByteMore)
{
    // JSON allows trailing white space, so padding with spaces to exactly kLimit bytes gives a
    // file that still decodes to the same workspace.
    const auto workspace = sampleWorkspace();
    std::string bytes = *encodeWorkspace(workspace);
    // Trailing white space keeps the document valid whatever its length.
    bytes.resize(kLimit, ' ');
    auto library = open();
    writeBytes(missions(), bytes);

    auto loaded = library.load();
    ASSERT_TRUE(loaded) << messageOf(loaded);
    EXPECT_EQ(*loaded, workspace);

    // 67,108,865 bytes: one over the limit.
    bytes.push_back(' ');
    writeBytes(missions(), bytes);
    // A fresh object is used so nothing from the first load carries over.
    auto fresh = open();
    EXPECT_EQ(messageOf(fresh.load()), kUnreadable);
    // The refused file is left at its size and no lock or backup appears, so a refused load writes
    // nothing.
    EXPECT_EQ(fs::file_size(missions()), kLimit + 1);
    EXPECT_EQ(entries(root()), (std::set<std::string>{"Audio", "missions.json"}));
}

TEST_F(LibraryTest, AFailedLoadKeepsTheLibraryFromOverwritingTheFile)
{
    // An unreadable file is never replaced: with nothing loaded, a save finds
    // a file it has not seen and reports the conflict.
    auto library = open();
    // A document cut off in the middle of the projects list: load fails.
    writeBytes(missions(), "{ \"version\" : 1, \"projects\" : [ ");
    ASSERT_FALSE(library.load());

    // The save is refused as a conflict rather than replacing the unread file. No backup is made
    // either.
    EXPECT_EQ(messageOf(library.save(sampleWorkspace())), kConflict);
    EXPECT_EQ(readBytes(missions()), "{ \"version\" : 1, \"projects\" : [ ");
    EXPECT_FALSE(fs::exists(previous()));
}

TEST_F(LibraryTest, AFailedLoadKeepsWhatWasLoadedBefore)
{
    // The good bytes are kept so they can be restored after the failed load.
    auto library = saved(sampleWorkspace("A"));
    const auto good = readBytes(missions());
    writeBytes(missions(), "garbage");
    ASSERT_FALSE(library.load());
    // The object still expects the bytes it wrote; putting them back lets it
    // save again.
    writeBytes(missions(), good);
    EXPECT_TRUE(library.save(sampleWorkspace("B")));
    // The save goes through and keeps as backup the bytes of workspace A, which the failed load
    // did not forget.
    EXPECT_EQ(readBytes(previous()), good);
}

// --- save -----------------------------------------------------------------

TEST_F(LibraryTest, FirstSaveCreatesAPrivateFileAndNoBackup)
{
    const auto workspace = sampleWorkspace();
    auto library = saved(workspace);

    // The first save adds the lock file and missions.json but no missions.previous.json, since
    // there was nothing to replace.
    EXPECT_EQ(entries(root()), (std::set<std::string>{".lock", "Audio", "missions.json"}));
    EXPECT_EQ(readBytes(missions()), *encodeWorkspace(workspace));
    EXPECT_EQ(modeOf(missions()), 0600u);
    EXPECT_EQ(modeOf(lockFile()), 0600u);
    // The lock file serves only for flock and stays empty.
    EXPECT_EQ(fs::file_size(lockFile()), 0u);
}

TEST_F(LibraryTest, EachSaveKeepsTheBytesItReplacesAsTheBackup)
{
    const auto first = sampleWorkspace("A");
    const auto second = sampleWorkspace("B");
    const auto third = sampleWorkspace("C");
    // Three distinct workspaces make each rotation visible: after B the backup holds A; after C it
    // holds B.
    auto library = saved(first);
    const auto firstBytes = readBytes(missions());

    ASSERT_TRUE(library.save(second));
    EXPECT_EQ(readBytes(previous()), firstBytes);
    EXPECT_EQ(readBytes(missions()), *encodeWorkspace(second));
    // The backup must be private too, not only the current file.
    EXPECT_EQ(modeOf(previous()), 0600u);
    EXPECT_EQ(modeOf(missions()), 0600u);

    ASSERT_TRUE(library.save(third));
    EXPECT_EQ(readBytes(previous()), *encodeWorkspace(second));
    EXPECT_EQ(readBytes(missions()), *encodeWorkspace(third));
    // Exactly one backup is kept; older generations are not piled up.
    EXPECT_EQ(entries(root()), (std::set<std::string>{".lock", "Audio", "missions.json", "missions.previous.json"}));
}

TEST_F(LibraryTest, SavingTheSameWorkspaceTwiceIsNoConflict)
{
    const auto workspace = sampleWorkspace();
    auto library = saved(workspace);
    // The bytes on disk are the ones the object wrote, so writing identical bytes again is no
    // conflict, and the backup ends up equal to the current file.
    EXPECT_TRUE(library.save(workspace));
    EXPECT_EQ(readBytes(previous()), readBytes(missions()));
}

// Python's json module, an independent reader, reads the saved file (refusing
// any member present twice) and writes the same data back in the file's own
// layout: the bytes must come out identical.
TEST_F(LibraryTest, PythonReadsTheSavedFilesAndWritesTheSameBytesBack)
{
    auto first = sampleWorkspace("A");
    // The conclusion holds a newline, tab, quotes, backslash, a slash in a link, an emoji, U+2028
    // and other control characters, so every escaping rule of the encoder is exercised.
    first.projects[0].conclusion = "Ligne 1\nLigne 2\t« citée » \"x\" \\ https://exemple.fr/a 😀 \u2028 \r\b\f";
    auto library = saved(first);
    // A second save makes the file with the special characters become the backup, so both
    // missions.json and missions.previous.json are checked.
    ASSERT_TRUE(library.save(sampleWorkspace("B")));

    // The script reads pairs of source and target paths from its arguments, refuses duplicate
    // members, and rewrites with a two-space indent, " : " as separator, sorted keys and no ASCII
    // escaping. Byte equality thus pins the library's layout to exactly this form.
    const std::string script = R"(
import json, sys
def unique(pairs):
    names = [name for name, _ in pairs]
    if len(names) != len(set(names)):
        sys.exit("member present twice")
    return dict(pairs)
for source, target in zip(sys.argv[1::2], sys.argv[2::2]):
    with open(source, encoding="utf-8") as f:
        data = json.load(f, object_pairs_hook=unique)
    with open(target, "w", encoding="utf-8", newline="") as f:
        f.write(json.dumps(data, indent=2, separators=(",", " : "), sort_keys=True, ensure_ascii=False))
)";
    const auto current = temp_ / "current.json";
    const auto backup = temp_ / "backup.json";
    // The output of python3 goes to python.log; a failed run fails the test through mustRun.
    testsupport::mustRun({"python3", "-c", script, missions().string(), current.string(), previous().string(),
                          backup.string()},
                         temp_ / "python.log");
    EXPECT_EQ(readBytes(current), readBytes(missions()));
    EXPECT_EQ(readBytes(backup), readBytes(previous()));
}

// One way another program can change missions.json between this library's load or save and its
// next save.
struct ConflictCase {
    const char* name;
    // Whether the library saves once before the other program acts.
    bool savedFirst;
    // What the other program does to the file.
    void (*act)(const fs::path& missions);
    // Whether a new load makes saving possible again (false when the other
    // program's file cannot be read).
    bool reloadable;
};

// gtest prints a parameter with this function, so failures name the scenario instead of dumping
// raw bytes.
void PrintTo(const ConflictCase& scenario, std::ostream* out)
{
    *out << scenario.name;
}

// Combines the fixture with a parameter, so each ConflictCase runs as its own test in a fresh
// temporary folder.
class Conflict : public LibraryTest, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(Conflict, RefusesToOverwriteAndKeepsRefusingUntilTheNextLoad)
{
    const auto& scenario = GetParam();
    auto library = open();
    ASSERT_TRUE(library.load());
    if (scenario.savedFirst) {
        // Two saves, so that both missions.json and the backup exist before the other program
        // acts, and any rotation by a refused save would show.
        ASSERT_TRUE(library.save(sampleWorkspace("A")));
        ASSERT_TRUE(library.save(sampleWorkspace("B")));
    }
    scenario.act(missions());
    // The lock file is the one entry a refused save may add.
    auto before = snapshot(root());
    // emplace does nothing if the key exists. When the library saved first, .lock is already in
    // the snapshot. After only an empty load it is not, and the refused save may create it empty.
    before.emplace(".lock", "");

    EXPECT_EQ(messageOf(library.save(sampleWorkspace("C"))), kConflict);
    EXPECT_TRUE(sameContent(before, snapshot(root())));
    // The lock was released on the way out.
    {
        // A second open file description can take the exclusive lock without blocking only if the
        // refused save released its own.
        const int fd = ::open(lockFile().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
    // Refused a second time: a refusal does not make the object adopt the other program's bytes as
    // its own.
    EXPECT_EQ(messageOf(library.save(sampleWorkspace("D"))), kConflict);
    EXPECT_TRUE(sameContent(before, snapshot(root())));

    if (scenario.reloadable) {
        // Only a new load accepts what is now on disk. Unreadable bytes cannot be loaded, so that
        // scenario stops before this point.
        ASSERT_TRUE(library.load());
        const auto later = sampleWorkspace("E");
        EXPECT_TRUE(library.save(later));
        EXPECT_EQ(readBytes(missions()), *encodeWorkspace(later));
    }
}

INSTANTIATE_TEST_SUITE_P(
    LibraryTest, Conflict,
    ::testing::Values(
        ConflictCase{"OneByteChanged", true,
                     [](const fs::path& file) {
                         // Same length, one letter of a title changed.
                         auto bytes = readBytes(file);
                         // "Parcours devis B" is 16 characters, so at + 15 is the final "B".
                         // Replacing it with "Z" keeps the file's length, so only a comparison of
                         // content, not of size, can catch it.
                         const auto at = bytes.find("Parcours devis B");
                         bytes[at + 15] = 'Z';
                         writeBytes(file, bytes);
                     },
                     true},
        ConflictCase{"OneByteAppended", true,
                     [](const fs::path& file) { writeBytes(file, readBytes(file) + "\n"); }, true},
        ConflictCase{"DeletedAfterLoad", true, [](const fs::path& file) { fs::remove(file); }, true},
        ConflictCase{"CreatedAfterAnEmptyLoad", false,
                     [](const fs::path& file) { writeBytes(file, *encodeWorkspace(sampleWorkspace("Z"))); },
                     true},
        ConflictCase{"ReplacedByUnreadableBytes", true, [](const fs::path& file) { writeBytes(file, "{"); },
                     false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LibraryTest, AWorkspaceThatFailsValidationWritesNothing)
{
    auto invalid = sampleWorkspace();
    // A title of blanks only is refused by validation before anything touches the disk.
    invalid.projects[0].title = "   ";

    auto library = open();
    ASSERT_TRUE(library.load());
    EXPECT_EQ(messageOf(library.save(invalid)), "Titre de mission invalide.");
    EXPECT_EQ(entries(root()), std::set<std::string>{"Audio"}); // not even the lock

    // Two saves, so that the snapshot below holds both files and the lock, and a refused invalid
    // save is shown to rotate nothing.
    ASSERT_TRUE(library.save(sampleWorkspace("A")));
    ASSERT_TRUE(library.save(sampleWorkspace("B")));
    const auto before = snapshot(root());
    EXPECT_EQ(messageOf(library.save(invalid)), "Titre de mission invalide.");
    EXPECT_TRUE(sameContent(before, snapshot(root())));
    // Nothing was remembered either: the next save goes through.
    EXPECT_TRUE(library.save(sampleWorkspace("C")));
}

TEST_F(LibraryTest, ALockHeldByAnotherWindowFailsAtOnceAndWritesNothing)
{
    // After this save, .lock exists and the library does not hold it.
    auto library = saved(sampleWorkspace("A"));
    const auto before = snapshot(root());

    // Another open file description of the same lock file, as another window
    // or process would hold it.
    const int other = ::open(lockFile().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    // The save fails at once instead of waiting for the other holder, and changes nothing.
    EXPECT_EQ(messageOf(library.save(sampleWorkspace("B"))), kBusy);
    EXPECT_TRUE(sameContent(before, snapshot(root())));

    // Once the other holder releases the lock, the same object saves without a conflict: the
    // refused attempt left its expected bytes unchanged.
    ASSERT_EQ(::flock(other, LOCK_UN), 0);
    EXPECT_TRUE(library.save(sampleWorkspace("B")));
    // The library released its own lock after saving.
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

TEST_F(LibraryTest, ALinkInPlaceOfTheLockIsNeverFollowed)
{
    // The save creates a real lock file first; it is then swapped for a link.
    auto library = saved(sampleWorkspace("A"));
    fs::remove(lockFile());
    const auto target = temp_ / "outside-lock";
    fs::create_symlink(target, lockFile()); // dangling: following it would create the target
    const auto before = snapshot(temp_.path());

    // The link is not followed and not replaced; the save stops with kNoLock and the whole
    // temporary folder is unchanged.
    EXPECT_EQ(messageOf(library.save(sampleWorkspace("B"))), kNoLock);
    EXPECT_TRUE(sameContent(before, snapshot(temp_.path())));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(LibraryTest, ALinkInPlaceOfTheFileAtSaveIsRefused)
{
    // Moving the file out and linking to it keeps the expected bytes reachable through the link,
    // so only the type of the entry can decide the refusal.
    auto library = saved(sampleWorkspace("A"));
    // The link leads to the very bytes the library expects.
    const auto elsewhere = temp_ / "elsewhere.json";
    fs::rename(missions(), elsewhere);
    fs::create_symlink(elsewhere, missions());
    const auto before = snapshot(temp_.path());

    EXPECT_EQ(messageOf(library.save(sampleWorkspace("B"))), kBadReference);
    EXPECT_TRUE(sameContent(before, snapshot(temp_.path())));
}

TEST_F(LibraryTest, AFifoInPlaceOfTheFileIsRefusedWithoutBlocking)
{
    // Reading a FIFO would wait for a writer forever: both calls must answer.
    auto library = saved(sampleWorkspace("A"));
    // The FIFO stands where the library expects a regular file.
    fs::remove(missions());
    ASSERT_EQ(::mkfifo(missions().c_str(), 0600), 0);

    // Reaching an answer at all proves that neither call opened the FIFO in a blocking way.
    EXPECT_EQ(messageOf(library.save(sampleWorkspace("B"))), kBadReference);
    // A new object is used for the load, since the first one already reported the bad reference on
    // save.
    StudyLibrary other = std::move(StudyLibrary::create(root()).value());
    EXPECT_EQ(messageOf(other.load()), kUnreadable);
}

TEST_F(LibraryTest, ALinkInPlaceOfTheBackupIsReplacedNotFollowed)
{
    auto library = saved(sampleWorkspace("A"));
    const auto firstBytes = readBytes(missions());
    const auto outside = temp_ / "outside.json";
    writeBytes(outside, "outside");
    // A link stands where the backup will go and points to a file outside the library.
    fs::create_symlink(outside, previous());

    // The save succeeds; the outside file keeps its bytes and the backup becomes a regular file
    // holding workspace A's bytes. So the link entry itself is replaced, not written through.
    ASSERT_TRUE(library.save(sampleWorkspace("B")));
    EXPECT_EQ(readBytes(outside), "outside");
    EXPECT_FALSE(isLink(previous()));
    EXPECT_EQ(readBytes(previous()), firstBytes);
}

// The largest workspace whose file is exactly `size` bytes: seventeen
// interviews whose transcripts share the room, each below its own 4 MiB limit.
StudyWorkspace workspaceEncodedAs(std::size_t size)
{
    StudyWorkspace workspace;
    StudyProject project("Gros volume", "", false);
    // With 17 interviews, a size of 67,108,865 gives each transcript about 3.95 million bytes,
    // under the 4,194,304 of 4 MiB.
    for (int i = 0; i < 17; ++i) {
        const auto id = Uuid::random();
        project.interviews.emplace_back(id, "Entretien " + std::to_string(i), "P", id.text() + ".wav");
    }
    workspace.projects.push_back(std::move(project));
    // The overhead is the encoding with empty transcripts; the rest of the requested size is
    // shared out among the transcripts.
    const auto overhead = encodeWorkspace(workspace)->size();
    const auto room = size - overhead;
    auto& interviews = workspace.projects[0].interviews;
    for (std::size_t i = 0; i < interviews.size(); ++i)
        interviews[i].transcript.assign(room / interviews.size() + (i == 0 ? room % interviews.size() : 0), 'a');
    return workspace;
}

TEST_F(LibraryTest, AnEncodingOfExactlyTheLimitSavesAndOneByteMoreIsRefused)
{
    auto workspace = workspaceEncodedAs(kLimit + 1);
    ASSERT_EQ(encodeWorkspace(workspace)->size(), kLimit + 1);
    auto library = open();
    ASSERT_TRUE(library.load());
    EXPECT_EQ(messageOf(library.save(workspace)), kTooBig);
    // The oversized workspace is refused before any write: not even the lock file appears.
    EXPECT_EQ(entries(root()), std::set<std::string>{"Audio"});

    // Removing one "a" from any transcript brings the encoding down to exactly kLimit.
    workspace.projects[0].interviews[1].transcript.pop_back();
    ASSERT_EQ(encodeWorkspace(workspace)->size(), kLimit);
    ASSERT_TRUE(library.save(workspace)) << "an encoding of exactly 64 MiB must save";
    EXPECT_EQ(fs::file_size(missions()), kLimit);

    // And the file it wrote loads back.
    auto fresh = open();
    auto loaded = fresh.load();
    ASSERT_TRUE(loaded) << messageOf(loaded);
    EXPECT_EQ(*loaded, workspace);
}

TEST_F(LibraryTest, AReadOnlyRootReportsTheWriteAndChangesNothing)
{
    auto library = saved(sampleWorkspace("A"));
    // Mode 0500 forbids creating entries in the root, so the temporary file or backup cannot be
    // written.
    fs::permissions(root(), fs::perms(0500));
    // Permission bits do not stop a privileged user (tests often run as root
    // in containers): find out by trying.
    const auto probe = root() / "probe";
    // A probe file is created exclusively to learn whether the permissions really apply. If it
    // succeeds, the probe is removed and the mode restored before skipping.
    if (const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600); fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        fs::permissions(root(), fs::perms(0700));
        GTEST_SKIP() << "this user writes into read-only folders; the full-disk test covers the message";
    }
    const auto before = snapshot(root());

    // The message is kCannotWrite, not a conflict, and the snapshot shows that no partial
    // temporary file was left.
    EXPECT_EQ(messageOf(library.save(sampleWorkspace("B"))), kCannotWrite);
    EXPECT_TRUE(sameContent(before, snapshot(root())));
    fs::permissions(root(), fs::perms(0700));
    // Mode 0700 is restored first, then the same object saves again: a failed write did not change
    // what it expects on disk.
    EXPECT_TRUE(library.save(sampleWorkspace("B"))) << "a failed write must not count as a conflict";
}

// Limits the size of any file this process writes, as a full disk would, and
// turns the limit's signal into a plain write error while it lasts.
class FileSizeLimit {
public:
    // Only the soft limit rlim_cur is lowered; the hard limit is unchanged, which lets the
    // destructor raise the soft limit back.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process when a write goes past the limit. Ignoring it makes
        // the write fail with EFBIG instead, which the library sees as an ordinary write error.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Restores the limit before the handler, so no write past the old limit can raise SIGXFSZ with
    // the default handler in place.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    // Holds both limits as found, restored whole by the destructor.
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(LibraryTest, AFullDiskReportsTheWriteAndChangesNothing)
{
    auto library = saved(sampleWorkspace("A"));
    const auto size = fs::file_size(missions());
    const auto before = snapshot(root());
    {
        // Room for part of the backup only.
        FileSizeLimit limit(size / 2);
        EXPECT_EQ(messageOf(library.save(sampleWorkspace("B"))), kCannotWrite);
    }
    // Compared after the limit is lifted: the partly written file must have been removed, and no
    // backup or new file remains.
    EXPECT_TRUE(sameContent(before, snapshot(root())));
    EXPECT_TRUE(library.save(sampleWorkspace("B"))) << "a failed write must not count as a conflict";
}

TEST_F(LibraryTest, AFullDiskOnTheFirstSaveLeavesNoFile)
{
    auto library = open();
    ASSERT_TRUE(library.load());
    {
        // 100 bytes is less than any encoding of the sample workspace, so the very first write
        // fails.
        FileSizeLimit limit(100);
        EXPECT_EQ(messageOf(library.save(sampleWorkspace("A"))), kCannotWrite);
    }
    // A failed first save leaves no missions.json; the temporary file is checked by TearDown.
    EXPECT_FALSE(fs::exists(missions()));
    EXPECT_TRUE(library.save(sampleWorkspace("A")));
}

TEST_F(LibraryTest, AFailedRenameKeepsTheCurrentFile)
{
    // A folder in place of the backup makes the rename onto it fail.
    auto library = saved(sampleWorkspace("A"));
    // A folder cannot be replaced by renaming a file onto it, so the step that moves the current
    // bytes to the backup fails.
    fs::create_directory(previous());
    const auto before = snapshot(root());

    // The current file stays as it was, and the folder in place of the backup is left where it is.
    EXPECT_EQ(messageOf(library.save(sampleWorkspace("B"))), kSaveFailed);
    EXPECT_TRUE(sameContent(before, snapshot(root())));

    // Once the folder is gone, the same object saves: the failed rename did not count as a
    // conflict.
    fs::remove(previous());
    EXPECT_TRUE(library.save(sampleWorkspace("B")));
}

// --- leftovers of killed saves ----------------------------------------------

TEST_F(LibraryTest, OpeningRemovesOnlyTheTemporaryFilesOfKilledSaves)
{
    auto library = saved(sampleWorkspace("A"));
    ASSERT_TRUE(library.save(sampleWorkspace("B")));
    // What killed saves leave: temporary files of our own form.
    const std::vector<std::string> ours = {".save-" + Uuid::random().text(), ".save-" + Uuid::random().text()};
    for (const auto& name : ours)
        writeBytes(root() / name, "{\"partial");
    // Names that only look alike, and entries that are not regular files.
    auto lower = Uuid::random().text();
    // The lowercase form of a UUID's text is treated as not ours. The copyAudio cases show that
    // text() gives uppercase, so only that form matches.
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::vector<std::string> others = {".save-" + lower,
                                             ".save-" + Uuid::random().text() + ".json",
                                             ".save-notauuid",
                                             "save-" + Uuid::random().text(),
                                             ".missions.json-" + Uuid::random().text()};
    for (const auto& name : others)
        writeBytes(root() / name, "autre");
    const auto folderName = ".save-" + Uuid::random().text();
    // A folder and a link with a valid name are not regular files, so they must be left alone. The
    // link's target outside the library must keep its bytes.
    fs::create_directory(root() / folderName);
    writeBytes(temp_ / "outside.txt", "dehors");
    const auto linkName = ".save-" + Uuid::random().text();
    fs::create_symlink(temp_ / "outside.txt", root() / linkName);

    auto before = snapshot(root());
    {
        // While a save of another window holds the lock, nothing is removed.
        const int held = ::open(lockFile().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        // A second open file description holds the lock, as another window in the middle of a save
        // would.
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        auto busy = StudyLibrary::create(root());
        ::close(held);
        // Create still succeeds while the lock is held; it only skips the cleanup.
        ASSERT_TRUE(busy) << messageOf(busy);
        EXPECT_TRUE(sameContent(before, snapshot(root())));
    }

    // With the lock free, only the two names in ours are removed. Every look-alike, the folder and
    // the link stay.
    auto reopened = StudyLibrary::create(root());
    ASSERT_TRUE(reopened) << messageOf(reopened);
    for (const auto& name : ours)
        before.erase(name);
    EXPECT_TRUE(sameContent(before, snapshot(root())));
    EXPECT_EQ(readBytes(temp_ / "outside.txt"), "dehors");
    auto loaded = reopened->load();
    ASSERT_TRUE(loaded) << messageOf(loaded);
    // After the cleanup the reopened library loads and saves normally.
    EXPECT_TRUE(reopened->save(sampleWorkspace("C")));

    // The look-alike ".save-" entries are removed by hand so that the fixture's TearDown check for
    // leftovers passes.
    for (const auto& name : others)
        fs::remove(root() / name);
    fs::remove(root() / folderName);
    fs::remove(root() / linkName);
}

TEST_F(LibraryTest, OpeningWithoutALockFileRemovesAndCreatesNothing)
{
    // The root and Audio exist, but no .lock file does.
    fs::create_directories(root() / "Audio");
    const auto name = ".save-" + Uuid::random().text();
    writeBytes(root() / name, "{");
    const auto before = snapshot(root());
    // Without a lock file, create neither removes the leftover nor creates .lock.
    auto library = StudyLibrary::create(root());
    ASSERT_TRUE(library) << messageOf(library);
    EXPECT_TRUE(sameContent(before, snapshot(root())));
    // Removed by hand so that TearDown's check for ".save-" leftovers passes.
    fs::remove(root() / name);
}

// --- flushing to disk -------------------------------------------------------

// A flush that succeeds `pass` times, then fails with EIO `fail` times, then
// succeeds again.
struct FlushPlan {
    // How many calls still go through to the real fsync before failures start.
    int pass = 0;
    // How many calls then fail with EIO; after that, every call goes to the real fsync again.
    int fail = 0;
};

std::function<int(int)> planned(FlushPlan& plan)
{
    // The plan is captured by reference and changed at each call, so the test can set it between
    // saves. It must outlive the library holding the function, which the tests ensure by declaring
    // it first.
    return [&plan](int fd) {
        if (plan.pass > 0) {
            --plan.pass;
        } else if (plan.fail > 0) {
            --plan.fail;
            // errno is set before returning -1, as a failing fsync would, so the library can build
            // its message from the error code.
            errno = EIO;
            return -1;
        }
        // A passing call, or one made after every failure is used up, flushes for real.
        return ::fsync(fd);
    };
}

TEST_F(LibraryTest, AFailedFolderFlushAfterTheRenamesIsReportedAndLaterSavesGoOn)
{
    FlushPlan files;
    FlushPlan folders;
    // The first function flushes files and the second flushes folders, as the two tests below show
    // by failing each in turn.
    auto created = StudyLibrary::create(root(), DiskSync{planned(files), planned(folders)});
    ASSERT_TRUE(created);
    auto& library = *created;
    ASSERT_TRUE(library.load());
    const auto first = sampleWorkspace("A");
    ASSERT_TRUE(library.save(first));

    // Both files are replaced, but the disk does not confirm the folder.
    folders.fail = 1;
    const auto second = sampleWorkspace("B");
    EXPECT_EQ(messageOf(library.save(second)), "Impossible de confirmer l’écriture sur le disque dans « "
                                                   + root().string() + " » : erreur d’entrée-sortie du disque.");
    // Both renames already happened, so the new bytes and the new backup are on disk despite the
    // error.
    EXPECT_EQ(readBytes(missions()), *encodeWorkspace(second));
    EXPECT_EQ(readBytes(previous()), *encodeWorkspace(first));

    // The library expects what is on disk: the next save is no conflict.
    const auto third = sampleWorkspace("C");
    // The object took the written bytes as its expectation despite the error, so the next save
    // goes through and rotates normally.
    const auto status = library.save(third);
    EXPECT_TRUE(status) << messageOf(status);
    EXPECT_EQ(readBytes(missions()), *encodeWorkspace(third));
    EXPECT_EQ(readBytes(previous()), *encodeWorkspace(second));
}

TEST_F(LibraryTest, AFailedFileFlushChangesNothingAndLaterSavesGoOn)
{
    FlushPlan files;
    FlushPlan folders;
    auto created = StudyLibrary::create(root(), DiskSync{planned(files), planned(folders)});
    ASSERT_TRUE(created);
    auto& library = *created;
    ASSERT_TRUE(library.load());
    ASSERT_TRUE(library.save(sampleWorkspace("A")));
    const auto before = snapshot(root());

    // The backup is flushed first, then the new file.
    for (const auto& [pass, destination] : {std::pair{0, previous()}, std::pair{1, missions()}}) {
        SCOPED_TRACE(destination.filename().string());
        // Each run resets the plan: {0, 1} fails the first call, {1, 1} fails the second.
        files = FlushPlan{pass, 1};
        EXPECT_EQ(messageOf(library.save(sampleWorkspace("B"))), "Impossible de confirmer l’écriture sur le disque de « "
                                                                     + destination.string()
                                                                     + " » : erreur d’entrée-sortie du disque.");
        // In both cases nothing on disk changed, so both flushes happen before any rename.
        EXPECT_TRUE(sameContent(before, snapshot(root())));
    }
    // With the plan used up, flushes succeed and the same object saves without a conflict.
    EXPECT_TRUE(library.save(sampleWorkspace("B")));
}

TEST_F(LibraryTest, ANewFileThatCannotBeWrittenLeavesTheBackupAsWell)
{
    // The backup (the current bytes) fits under the limit, the new file not.
    auto library = saved(sampleWorkspace("A"));
    ASSERT_TRUE(library.save(sampleWorkspace("B")));
    auto larger = sampleWorkspace("C");
    // A 4,000-character conclusion makes the new encoding over 1,000 bytes longer than the current
    // file.
    larger.projects[0].conclusion = std::string(4000, 'x');
    ASSERT_GT(encodeWorkspace(larger)->size(), fs::file_size(missions()) + 1000);
    const auto before = snapshot(root());
    {
        // The current size plus 500 leaves room to copy the current bytes as the backup, but not
        // to write the new file.
        FileSizeLimit limit(fs::file_size(missions()) + 500);
        EXPECT_EQ(messageOf(library.save(larger)), kCannotWrite);
    }
    // The backup must not be replaced when the new file cannot be written.
    EXPECT_TRUE(sameContent(before, snapshot(root()))) << "the backup was replaced by the current file";
    EXPECT_TRUE(library.save(larger));
}

// --- copyAudio ------------------------------------------------------------

TEST_F(LibraryTest, CopyAudioMakesAPrivateCopyNamedAfterTheInterview)
{
    struct Case {
        const char* source;
        const char* id;
        const char* expected;
    };
    const Case cases[] = {
        {"Entretien.AIF", "6F0C9C1E-2B4D-4C55-9E61-0D3A8B7C1A20", "6F0C9C1E-2B4D-4C55-9E61-0D3A8B7C1A20.aif"},
        {"Interview.MP3", "0d4b7e2a-93c1-4f6e-b5a8-7c2d1e0f9a3b", "0D4B7E2A-93C1-4F6E-B5A8-7C2D1E0F9A3B.mp3"},
        {"séance 3.m4a", "9B3E6A1C-0F2D-4C7B-8E5A-3D1F0C9B7A62", "9B3E6A1C-0F2D-4C7B-8E5A-3D1F0C9B7A62.m4a"},
        // What recorders and browsers write on Linux.
        {"Réunion.ogg", "1A2B3C4D-0000-4000-8000-000000000001", "1A2B3C4D-0000-4000-8000-000000000001.ogg"},
        {"Réunion.oga", "1A2B3C4D-0000-4000-8000-000000000002", "1A2B3C4D-0000-4000-8000-000000000002.oga"},
        {"Appel.Opus", "1A2B3C4D-0000-4000-8000-000000000003", "1A2B3C4D-0000-4000-8000-000000000003.opus"},
        {"Studio.FLAC", "1A2B3C4D-0000-4000-8000-000000000004", "1A2B3C4D-0000-4000-8000-000000000004.flac"},
        {"Visio.webm", "1A2B3C4D-0000-4000-8000-000000000005", "1A2B3C4D-0000-4000-8000-000000000005.webm"},
    };
    auto library = open();
    for (const auto& c : cases) {
        const auto source = temp_ / c.source;
        // The literal contains a NUL byte, so its length of 17 is given explicitly; otherwise the
        // string would end at the NUL.
        const std::string content = std::string("RIFF\0\x01\x02 audio of ", 17) + c.source;
        writeBytes(source, content);
        // The source is readable by others (0644) while the copy must come out 0600, so the mode
        // is not copied from the source.
        fs::permissions(source, fs::perms(0644));

        // The copy is named after the interview: the ID in uppercase (as the lowercase ID case
        // shows) plus the source's extension in lowercase. The source's own name is dropped.
        auto name = library.copyAudio(source, *Uuid::parse(c.id));
        ASSERT_TRUE(name) << c.source << ": " << messageOf(name);
        EXPECT_EQ(*name, c.expected);
        const auto copy = root() / "Audio" / c.expected;
        EXPECT_EQ(readBytes(copy), content);
        EXPECT_EQ(modeOf(copy), 0600u);
        // The source is left with its bytes, so the copy does not move it.
        EXPECT_EQ(readBytes(source), content);
    }
}

TEST_F(LibraryTest, CopyAudioRefusesWhatIsNotAnAudioFileOfTheRightSize)
{
    auto library = open();
    // A folder whose name ends in .wav.
    fs::create_directory(temp_ / "dossier.wav");
    writeBytes(temp_ / "notes.txt", "OggS");
    writeBytes(temp_ / "film.mkv", "\x1A\x45\xDF\xA3");
    writeBytes(temp_ / "notes.ogg.txt", "OggS");
    writeBytes(temp_ / "vide.wav", "");
    writeBytes(temp_ / "sans extension", "RIFF");
    writeBytes(temp_ / "wav", "RIFF");
    writeBytes(temp_ / "fermé.wav", "RIFF");
    // No permissions at all, so reading fails for any user except root.
    fs::permissions(temp_ / "fermé.wav", fs::perms::none);
    {
        // One byte over 2 GiB, without the disk space (a sparse file).
        std::ofstream big(temp_ / "long.wav", std::ios::binary);
    }
    // 2,147,483,649 bytes is 2^31 + 1, one byte over 2 GiB. resize_file makes it sparse, so it
    // needs no disk space.
    fs::resize_file(temp_ / "long.wav", 2'147'483'649ULL);

    const auto missing = temp_ / "manquant.wav";
    const auto closed = temp_ / "fermé.wav";
    // By the expected messages, the last extension decides the format: notes.ogg.txt, a name with
    // no dot and a file named just wav are all refused. The size check is what refuses the folder.
    const std::pair<const char*, std::string> cases[] = {
        {"notes.txt", kAudioFormat},
        {"film.mkv", kAudioFormat},
        {"notes.ogg.txt", kAudioFormat},
        {"sans extension", kAudioFormat},
        {"wav", kAudioFormat},
        {"dossier.wav", kAudioSize},
        {"long.wav", kAudioSize},
        {"vide.wav", "Le fichier « vide.wav » est vide : choisissez un enregistrement qui contient de l’audio."},
        {"manquant.wav", "Impossible de lire « " + missing.string() + " » : le fichier ou le dossier n’existe pas."},
        // Running as root, the permissions do not stop the read.
        {"fermé.wav", ::geteuid() == 0 ? std::string()
                                       : "Impossible de lire « " + closed.string() + " » : permission refusée."},
    };
    // An empty expected message marks a case that cannot be tested under the current user and is
    // skipped.
    for (const auto& [source, message] : cases) {
        if (message.empty())
            continue;
        EXPECT_EQ(messageOf(library.copyAudio(temp_ / source, Uuid::random())), message) << source;
    }
    // No refused source left any file in the Audio folder.
    EXPECT_TRUE(fs::is_empty(root() / "Audio"));
}

TEST_F(LibraryTest, ACancelledCopyStopsAndLeavesNothing)
{
    auto library = open();
    // Larger than one chunk, so the copy is cut between two of them.
    writeBytes(temp_ / "long.wav", std::string(1 << 20, 'a'));
    // Cancelled from the start: the copy must stop and remove what it wrote.
    const std::atomic<bool> cancelled{true};
    EXPECT_EQ(messageOf(library.copyAudio(temp_ / "long.wav", Uuid::random(), &cancelled)),
              "La copie de l’audio a été annulée.");
    EXPECT_TRUE(fs::is_empty(root() / "Audio"));

    // A flag that stays false lets the same long copy finish in full.
    const std::atomic<bool> running{false};
    const auto id = Uuid::random();
    ASSERT_TRUE(library.copyAudio(temp_ / "long.wav", id, &running));
    EXPECT_EQ(readBytes(root() / "Audio" / (id.text() + ".wav")), std::string(1 << 20, 'a'));
}

TEST_F(LibraryTest, CopyAudioNeverReplacesAnExistingCopy)
{
    auto library = open();
    const auto id = Uuid::random();
    writeBytes(temp_ / "first.wav", "first recording");
    writeBytes(temp_ / "second.wav", "second recording, longer");
    // The first copy creates ID.wav.
    ASSERT_TRUE(library.copyAudio(temp_ / "first.wav", id));

    // A second copy to the same ID is refused. The message names the existing file, and the first
    // recording's bytes stay.
    auto again = library.copyAudio(temp_ / "second.wav", id);
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error().message, HasSubstr("un fichier du même nom existe déjà"));
    EXPECT_THAT(again.error().message, HasSubstr(id.text() + ".wav"));
    EXPECT_EQ(readBytes(root() / "Audio" / (id.text() + ".wav")), "first recording");
    EXPECT_EQ(entries(root() / "Audio"), std::set<std::string>{id.text() + ".wav"});
}

TEST_F(LibraryTest, CopyAudioNeverWritesThroughALinkInTheAudioFolder)
{
    auto library = open();
    const auto id = Uuid::random();
    const auto outside = temp_ / "outside.wav";
    // A dangling link already holds the name the copy would create; following it would create the
    // outside file.
    fs::create_symlink(outside, root() / "Audio" / (id.text() + ".wav")); // dangling
    writeBytes(temp_ / "source.wav", "recording");

    EXPECT_EQ(messageOf(library.copyAudio(temp_ / "source.wav", id)), kAudioOutside);
    EXPECT_FALSE(fs::exists(outside));
}

// --- audioURL -------------------------------------------------------------

TEST_F(LibraryTest, AudioURLRefusesAnythingButABareName)
{
    auto library = open();
    // Each is refused: parent references, separators of either kind, an absolute path, a name with
    // two dots before the extension, an empty name and a folder path.
    for (const char* name : {"..", "../x.wav", "x..wav", "a/b", "/etc/passwd", "a\\b.wav", "", "sub/"})
        EXPECT_EQ(messageOf(library.audioURL(name)), kAudioReference) << '"' << name << '"';
    // The name is seven bytes, with a NUL after "a", so a C-string check would see only "a". The
    // length keeps the rest.
    EXPECT_EQ(messageOf(library.audioURL(std::string("a\0b.wav", 7))), kAudioReference);
}

TEST_F(LibraryTest, AudioURLRefusesLinksThatLeaveTheAudioFolder)
{
    auto library = open();
    const auto media = root() / "Audio";
    writeBytes(temp_ / "outside.wav", "secret");
    fs::create_directories(temp_ / "other");
    fs::create_symlink(temp_ / "outside.wav", media / "escape.wav");
    fs::create_symlink(temp_ / "missing.wav", media / "dangling.wav");
    fs::create_symlink(temp_ / "other", media / "folder");

    // Refused: a link to a file outside, a link to nothing, and a link to a folder outside.
    for (const char* name : {"escape.wav", "dangling.wav", "folder"})
        EXPECT_EQ(messageOf(library.audioURL(name)), kAudioOutside) << name;
}

TEST_F(LibraryTest, AudioURLGivesTheUnresolvedLocationInTheAudioFolder)
{
    // The library is reached through a link higher up: the location returned
    // keeps the path as given, and a link within the folder stays inside it.
    fs::create_directories(temp_ / "real");
    fs::create_directory_symlink(temp_ / "real", temp_ / "via");
    // The library is reached through a link above its own folder, which create allows.
    auto created = StudyLibrary::create(temp_ / "via" / "library");
    ASSERT_TRUE(created);
    auto& library = *created;
    const auto media = temp_ / "via" / "library" / "Audio";
    writeBytes(media / "present.wav", "x");
    // A relative link that resolves to a file within the Audio folder.
    fs::create_symlink("present.wav", media / "alias.wav");

    // absent.wav is accepted too, so audioURL does not require the file to exist. E2A5.m4a shows
    // that a short, non-UUID name passes.
    for (const char* name : {"present.wav", "absent.wav", "alias.wav", "E2A5.m4a"}) {
        auto location = library.audioURL(name);
        ASSERT_TRUE(location) << name << ": " << messageOf(location);
        // The location is the Audio folder path as given, under the via link, joined with the
        // name, not a resolved path.
        EXPECT_EQ(*location, media / name);
    }
}

} // namespace
} // namespace morvane

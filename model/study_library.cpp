#include "study_library.h"

#include "audio_formats.h"
#include "disk_sync.h"
#include "file_errors.h"
#include "file_removal.h"
#include "study_json.h"
#include "study_validation.h"
#include "unique_fd.h"
#include "uuid.h"
#include "whole_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

namespace fs = std::filesystem;

namespace morvane {

namespace {

const char* const conflictMessage =
    "La bibliothèque a changé dans une autre application. Fermez puis rouvrez Mirelande avant de poursuivre. "
    "Aucun fichier n’a été écrasé.";
const char* const unreadableMessage = "Bibliothèque trop volumineuse ou référence invalide. Aucun fichier modifié.";
const char* const badAudioReference = "Référence audio invalide.";

// Creates the folder and any missing parent, each new one with 0700.
Status makeFolder(const fs::path& folder)
{
    fs::path current;
    for (const auto& part : folder) {
        current /= part;
        struct stat info {};
        if (::lstat(current.c_str(), &info) == 0)
            continue;
        if (errno != ENOENT)
            return fileError("examiner le dossier", current, errno);
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
            return fileError("créer le dossier", current, errno);
        if (::chmod(current.c_str(), 0700) != 0)
            return fileError("protéger le dossier", current, errno);
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return fileError("examiner le dossier", folder, errno);
    if (S_ISLNK(info.st_mode))
        return StudyError::invalid("Le dossier de bibliothèque doit être un dossier local direct.");
    if (!S_ISDIR(info.st_mode))
        return fileError("ouvrir le dossier", folder, ENOTDIR);
    return {};
}

// Reads a whole regular file without following a final symbolic link. The
// string keeps `padding` zero bytes of capacity past its end; more than
// `limit` bytes means the file is over the limit.
Expected<std::string> readWhole(const fs::path& path, std::size_t padding, std::uint64_t limit)
{
    // Non-blocking open: a FIFO put in place of the file must not hang us.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return fileError("lire", path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fileError("lire", path, errno);
    if (!S_ISREG(info.st_mode))
        return StudyError::invalid("Impossible de lire « " + path.string() + " » : ce n’est pas un fichier ordinaire.");
    // The size only plans the memory: the file may change until it is read.
    return readWholeFile(fd.get(), static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)), padding, limit,
                         path);
}

// Whether the whole file, read without following a final symbolic link, holds
// exactly `expected` (false when there is nothing expected). Compares chunk by
// chunk instead of reading the file into memory; the file is read to its end
// either way, so a read error is reported as such.
Expected<bool> holdsExactly(const fs::path& path, const std::optional<std::string>& expected)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return fileError("lire", path, errno);
    const std::string_view want = expected ? std::string_view(*expected) : std::string_view();
    bool same = expected.has_value();
    std::size_t offset = 0;
    std::vector<char> chunk(1 << 20);
    for (;;) {
        const auto got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fileError("lire", path, errno);
        }
        if (got == 0)
            break;
        const auto size = static_cast<std::size_t>(got);
        if (same && (want.size() - offset < size || std::memcmp(chunk.data(), want.data() + offset, size) != 0))
            same = false;
        offset += size;
    }
    return same && offset == want.size();
}

Status syncFolder(const fs::path& folder, const DiskSync& sync)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || sync.folder(fd.get()) != 0)
        return fileError("confirmer l’écriture sur le disque dans", folder, errno);
    return {};
}

Status writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const auto written = ::write(fd, data, std::min<std::size_t>(size, 1 << 30));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return StudyError::invalid("");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

// Holds the exclusive lock of ".lock" and releases it on every exit path.
class SaveLock {
public:
    explicit SaveLock(UniqueFd fd) : fd_(std::move(fd)) {}
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;
    ~SaveLock() { ::flock(fd_.get(), LOCK_UN); }

private:
    UniqueFd fd_;
};

// The temporary files of saves: ".save-" and the upper-case text of a UUID.
constexpr std::string_view temporaryPrefix = ".save-";

bool isTemporaryName(std::string_view name)
{
    if (!name.starts_with(temporaryPrefix))
        return false;
    const auto id = Uuid::parse(name.substr(temporaryPrefix.size()));
    return id && id->text() == name.substr(temporaryPrefix.size());
}

// Bytes meant for `destination`, written to a fresh temporary file of the
// library's folder and flushed to disk; `rename` moves the file onto its
// destination, and a file never renamed is removed.
class PendingFile {
public:
    static Expected<PendingFile> write(const fs::path& root, fs::path destination, std::string_view bytes,
                                       const DiskSync& sync)
    {
        auto path = root / (std::string(temporaryPrefix) + Uuid::random().text());
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd)
            return StudyError::invalid("Écriture impossible : vérifiez l’espace disque.");
        PendingFile pending(FileRemoval(std::move(path)), std::move(destination));
        if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), bytes.data(), bytes.size()))
            return StudyError::invalid("Écriture impossible : vérifiez l’espace disque.");
        if (sync.file(fd.get()) != 0 || fd.close() != 0)
            return fileError("confirmer l’écriture sur le disque de", pending.destination_, errno);
        return pending;
    }

    // Replaces the destination atomically. The rename reaches the disk only
    // once the folder is flushed.
    Status rename()
    {
        if (::rename(removal_.path().c_str(), destination_.c_str()) != 0)
            return StudyError::invalid("La sauvegarde a échoué. La version précédente est conservée.");
        removal_.keep();
        return {};
    }

private:
    PendingFile(FileRemoval removal, fs::path destination)
        : removal_(std::move(removal)), destination_(std::move(destination))
    {
    }

    FileRemoval removal_;
    fs::path destination_;
};

// Removes the temporary files that saves killed before their end left in the
// root: only names of our own form, only regular files, and only while holding
// the save lock, so never a file that a save of another window is writing.
// Nothing is removed when the lock is missing or taken; nothing is reported.
void removeStaleTemporaries(const fs::path& root)
{
    UniqueFd lockFd(::open((root / ".lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!lockFd || ::flock(lockFd.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    const SaveLock lock(std::move(lockFd));
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const auto& path = it->path();
        struct stat info {};
        if (isTemporaryName(path.filename().string()) && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(path.c_str());
    }
}

bool isBareName(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos
           && name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<fs::path> realPath(const fs::path& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return fs::path(resolved.get());
}

} // namespace

StudyLibrary::StudyLibrary(fs::path root, DiskSync sync)
    : root_(std::move(root)), media_(root_ / "Audio"), file_(root_ / "missions.json"), sync_(std::move(sync))
{
}

Expected<StudyLibrary> StudyLibrary::create(fs::path root, DiskSync sync)
{
    std::error_code error;
    auto absolute = fs::absolute(root, error);
    if (error)
        return fileError("ouvrir le dossier", root, error.value());
    auto normal = absolute.lexically_normal();
    // "folder/" names the same folder, but lstat would follow a link through
    // the final "/" and miss it.
    if (!normal.has_filename() && normal != normal.root_path())
        normal = normal.parent_path();
    StudyLibrary library(std::move(normal), std::move(sync));
    if (auto status = makeFolder(library.root_); !status)
        return status.error();
    if (auto status = makeFolder(library.media_); !status)
        return status.error();
    removeStaleTemporaries(library.root_);
    return library;
}

Expected<StudyWorkspace> StudyLibrary::load()
{
    struct stat info {};
    if (::lstat(file_.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return fileError("examiner", file_, errno);
        expected_.reset();
        return StudyWorkspace{};
    }
    if (S_ISLNK(info.st_mode) || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > maximumFileBytes)
        return StudyError::invalid(unreadableMessage);

    auto bytes = readWhole(file_, jsonReadPadding, maximumFileBytes);
    if (!bytes)
        return bytes.error();
    if (bytes->size() > maximumFileBytes)
        return StudyError::invalid(unreadableMessage);
    auto workspace = decodeWorkspace(*bytes, true);
    if (!workspace)
        return workspace.error();
    if (auto status = validated(*workspace); !status)
        return status.error();
    expected_ = std::move(bytes.value());
    return workspace;
}

Status StudyLibrary::save(const StudyWorkspace& workspace)
{
    // Validating and encoding are the processor's work, refreshing the backup
    // the disk's: they run on a thread of their own while this one checks the
    // file and writes the backup's bytes, so that a save costs little more
    // than its two durable writes. The errors keep their order (the workspace's
    // own errors come before anything about the lock or the file), and the
    // backup only replaces the previous one once the encoding has succeeded:
    // on any failure nothing has been touched.
    auto encoding = std::async(std::launch::async | std::launch::deferred,
                               [&workspace, buffer = std::move(spare_)]() mutable -> Expected<std::string> {
        if (auto status = validated(workspace); !status)
            return status.error();
        auto encoded = encodeWorkspace(workspace, std::move(buffer));
        if (encoded && encoded->size() > maximumFileBytes)
            return StudyError::invalid("La bibliothèque atteint 64 Mo. Exportez vos missions avant d’en ajouter. "
                                       "Aucun entretien n’a été supprimé.");
        return encoded;
    });

    std::optional<Expected<std::string>> encoded;
    const auto finishEncoding = [&]() -> Expected<std::string>& {
        if (!encoded)
            encoded.emplace(encoding.get());
        return *encoded;
    };

    std::optional<SaveLock> lock;
    std::optional<PendingFile> backup;
    const Status checked = [&]() -> Status {
        const auto lockPath = root_ / ".lock";
        UniqueFd lockFd(::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (!lockFd && errno == ENOENT) {
            // The first save of this folder: nothing is created before the
            // workspace is known to be savable.
            if (!finishEncoding())
                return {};
            lockFd = UniqueFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        }
        if (!lockFd)
            return StudyError::invalid("Impossible de verrouiller la bibliothèque.");
        if (::flock(lockFd.get(), LOCK_EX | LOCK_NB) != 0)
            return StudyError::invalid("La bibliothèque est utilisée par une autre fenêtre. Réessayez.");
        lock.emplace(std::move(lockFd));

        struct stat info {};
        if (::lstat(file_.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return fileError("examiner", file_, errno);
            // No file: a first save, unless it disappeared since it was read.
            return expected_ ? Status(StudyError::invalid(conflictMessage)) : Status();
        }
        if (S_ISLNK(info.st_mode) || !S_ISREG(info.st_mode))
            return StudyError::invalid("Référence de bibliothèque invalide.");
        auto unchanged = holdsExactly(file_, expected_);
        if (!unchanged)
            return unchanged.error();
        if (!*unchanged)
            return StudyError::invalid(conflictMessage);
        // The file holds exactly the expected bytes: they are the backup.
        auto written = PendingFile::write(root_, root_ / "missions.previous.json", *expected_, sync_);
        if (!written)
            return written.error();
        backup.emplace(std::move(*written));
        return {};
    }();

    auto& result = finishEncoding();
    if (!result)
        return result.error();
    if (!checked)
        return checked;
    // Both files are written and flushed before anything is replaced, then
    // replaced by two renames back to back: a failure or a kill up to the
    // first rename leaves both as they were, and only a kill between the two
    // renames leaves the backup equal to the file.
    auto current = PendingFile::write(root_, file_, *result, sync_);
    if (!current)
        return current.error();
    // The backup it replaces stays linked under a temporary name until both
    // renames are done: the first rename then only moves a name, and freeing
    // the old backup's blocks, which takes a while for a large file, happens
    // after the second.
    std::optional<FileRemoval> replacedBackup;
    if (backup) {
        const auto previous = root_ / "missions.previous.json";
        auto hold = root_ / (std::string(temporaryPrefix) + Uuid::random().text());
        if (::link(previous.c_str(), hold.c_str()) == 0)
            replacedBackup.emplace(std::move(hold));
        if (auto status = backup->rename(); !status)
            return status;
    }
    if (auto status = current->rename(); !status)
        return status;
    // The file now holds the new bytes, whether or not the folder's flush
    // succeeds: they are what the next save must find.
    if (expected_)
        spare_ = std::move(*expected_);
    expected_ = std::move(result.value());
    // The renames must reach the disk for the save to survive a power cut.
    return syncFolder(root_, sync_);
}

Expected<std::string> StudyLibrary::copyAudio(const fs::path& from, const Uuid& id,
                                              const std::atomic<bool>* cancelled) const
{
    struct stat info {};
    if (::stat(from.c_str(), &info) != 0)
        return fileError("lire", from, errno);
    if (S_ISREG(info.st_mode) && info.st_size == 0)
        return StudyError::invalid("Le fichier « " + from.filename().string()
                                   + " » est vide : choisissez un enregistrement qui contient de l’audio.");
    if (!S_ISREG(info.st_mode) || info.st_size < 1 || static_cast<std::uint64_t>(info.st_size) > maximumAudioBytes)
        return StudyError::invalid("Choisissez un fichier audio de moins de 2 Go.");

    const auto extension = acceptedAudioExtension(from);
    if (extension.empty())
        return StudyError::invalid(std::string(audioFormatRefusal));

    const std::string name = id.text() + "." + extension;
    auto destination = audioURL(name);
    if (!destination)
        return destination.error();

    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source)
        return fileError("lire", from, errno);
    UniqueFd copy(::open(destination->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy)
        return fileError("copier l’audio vers", *destination, errno);

    FileRemoval remove(*destination);

    std::array<char, 1 << 16> chunk{};
    for (;;) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return StudyError::invalid("La copie de l’audio a été annulée.");
        const auto got = ::read(source.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fileError("lire", from, errno);
        }
        if (got == 0)
            break;
        if (!writeAll(copy.get(), chunk.data(), static_cast<std::size_t>(got)))
            return fileError("copier l’audio vers", *destination, errno);
    }
    if (::fchmod(copy.get(), 0600) != 0)
        return fileError("protéger", *destination, errno);
    if (sync_.file(copy.get()) != 0 || copy.close() != 0)
        return fileError("confirmer l’écriture sur le disque de", *destination, errno);
    if (auto status = syncFolder(media_, sync_); !status)
        return status.error();
    remove.keep();
    return name;
}

Expected<fs::path> StudyLibrary::audioURL(std::string_view name) const
{
    if (!isBareName(name))
        return StudyError::invalid(badAudioReference);
    auto candidate = media_ / fs::path(std::string(name));
    const auto mediaResolved = realPath(media_);
    if (!mediaResolved)
        return fileError("ouvrir le dossier", media_, errno);

    fs::path resolved;
    if (auto real = realPath(candidate)) {
        resolved = *real;
    } else {
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) == 0) // a link that leads nowhere
            return StudyError::invalid("Le fichier audio sort de la bibliothèque.");
        resolved = *mediaResolved / fs::path(std::string(name));
    }
    if (resolved.parent_path() != *mediaResolved)
        return StudyError::invalid("Le fichier audio sort de la bibliothèque.");
    return candidate;
}

} // namespace morvane

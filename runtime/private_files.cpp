#include "private_files.h"

#include "file_errors.h"
#include "unicode_text.h"
#include "unique_fd.h"
#include "uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace morvane {

fs::path temporaryRoot(const fs::path& preferred)
{
    if (!preferred.empty())
        return preferred;
    std::error_code error;
    auto root = fs::temp_directory_path(error);
    return error ? fs::path("/tmp") : root;
}

LocalResult<fs::path> createPrivateFolder(const fs::path& root, std::string_view prefix)
{
    auto folder = root / (std::string(prefix) + Uuid::random().text());
    std::error_code error;
    fs::create_directories(root, error);
    if (::mkdir(folder.c_str(), 0700) != 0)
        return LocalError::from(fileError("créer le dossier de travail", folder, errno));
    if (::chmod(folder.c_str(), 0700) != 0) {
        const int saved = errno;
        removeTree(folder);
        return LocalError::from(fileError("protéger le dossier de travail", folder, saved));
    }
    return folder;
}

LocalResult<int> createPrivateFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return LocalError::from(fileError("créer le fichier", path, errno));
    ::fchmod(fd, 0600);
    return fd;
}

void removeTree(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string readTailLossy(const fs::path& path, std::size_t maximumBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const UniqueFd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0)
        return {};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const auto start = size > maximumBytes ? size - maximumBytes : 0;
    std::string bytes(static_cast<std::size_t>(size - start), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto count = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    bytes.resize(got);
    // Cut inside a character: its first bytes are not part of the tail.
    std::size_t skip = 0;
    if (start > 0) {
        while (skip < 3 && skip < bytes.size() && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80)
            ++skip;
    }
    return repairedUtf8(std::string_view(bytes).substr(skip));
}

LocalResult<std::string> readCapped(const fs::path& path, std::uint64_t maximumBytes, std::string_view action,
                                    const std::string& tooLarge)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return LocalError::from(fileError(action, path, errno));
    const UniqueFd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return LocalError::from(fileError(action, path, errno));
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > maximumBytes)
        return LocalError::message(tooLarge);
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto count = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return LocalError::from(fileError(action, path, errno));
        if (count == 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    bytes.resize(got);
    return bytes;
}

fs::path resourceFolder()
{
    std::error_code error;
    const auto executable = fs::read_symlink("/proc/self/exe", error);
    if (!error && executable.parent_path().filename() == "bin") {
        auto resources = executable.parent_path().parent_path() / "resources";
        if (fs::is_directory(resources, error))
            return resources;
    }
    auto current = fs::current_path(error);
    return error ? fs::path(".") : current;
}

bool isExecutableFile(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace morvane

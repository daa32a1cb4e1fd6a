/*
 * Writes a file so that readers see either the old content or the complete new one.
 * writeFileAtomically asks temporaryNameFor for a hidden sibling name with a random suffix and
 * opens it exclusively. It writes all the bytes, syncs and closes the file, then renames it over
 * the destination and syncs the folder. A FileRemoval guard deletes the temporary on every early
 * return; it is released only once the rename has consumed that name.
 */
#include "atomic_file.h"

#include "file_errors.h"
#include "file_removal.h"
#include "unique_fd.h"
#include "uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace morvane {

std::string temporaryNameFor(std::string_view finalName)
{
    const auto suffix = Uuid::random().text();
    // Two bytes go to the leading "." and the "-" before the suffix, so the name plus the suffix
    // fits in maximumNameBytes.
    std::size_t keep = std::min(finalName.size(), maximumNameBytes - 2 - suffix.size());
    // Never cut a character in two: back up over continuation bytes.
    if (keep < finalName.size()) {
        // When finalName[keep] is a continuation byte, the cut falls inside a character; backing
        // up to its lead byte drops that whole character. For example, if keep lands on the second
        // byte of "é", keep moves back one byte and "é" is left out.
        while (keep > 0 && (static_cast<unsigned char>(finalName[keep]) & 0xC0) == 0x80)
            --keep;
    }
    // Built by appending: `"." + std::string` trips a false -Wrestrict of GCC 12 at -O3.
    std::string name = ".";
    name += finalName.substr(0, keep);
    name += '-';
    name += suffix;
    return name;
}

Status writeFileAtomically(const std::filesystem::path& destination, std::string_view bytes)
{
    auto folder = destination.parent_path();
    // A bare file name has an empty parent; "." lets the temporary, the open and the folder sync
    // use the current directory.
    if (folder.empty())
        folder = ".";
    const auto temporary = folder / temporaryNameFor(destination.filename().string());
    // O_EXCL never opens an existing file, even if the random name collides, and O_NOFOLLOW
    // refuses a link at that name.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        return fileError("écrire dans le dossier", folder, errno);

    // From here on, each return before keep() deletes the temporary, so a failed write leaves
    // nothing behind.
    FileRemoval remove(temporary);

    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const auto written = ::write(fd.get(), data, left);
        if (written < 0) {
            // A write interrupted by a signal before it transferred anything is retried with the
            // same remaining bytes.
            if (errno == EINTR)
                continue;
            return fileError("écrire", destination, errno);
        }
        // write may accept fewer bytes than asked; the loop advances past what was taken and
        // writes the rest.
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // The data is on disk before the rename, so the destination can never name a file whose
    // content is incomplete.
    if (::fsync(fd.get()) != 0 || fd.close() != 0)
        return fileError("écrire", destination, errno);
    if (::rename(temporary.c_str(), destination.c_str()) != 0)
        return fileError("remplacer", destination, errno);
    // After the rename, the temporary name no longer exists, and deleting it would have nothing to
    // remove.
    remove.keep();
    // Syncing the folder makes the rename itself durable; whether this open or sync succeeds does
    // not change the success already reached.
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd)
        ::fsync(folderFd.get());
    return {};
}

} // namespace morvane

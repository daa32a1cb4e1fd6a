#pragma once

#include "local_error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// The folder where engines make their private work folders: the given one, or
// the system temporary folder when empty.
std::filesystem::path temporaryRoot(const std::filesystem::path& preferred);

// Creates `root`/`prefix`<UUID> with permissions 0700.
LocalResult<std::filesystem::path> createPrivateFolder(const std::filesystem::path& root, std::string_view prefix);

// Creates an empty file with permissions 0600 (refusing an existing one) and
// returns its open descriptor.
LocalResult<int> createPrivateFile(const std::filesystem::path& path);

// Removes a folder and everything in it, ignoring errors.
void removeTree(const std::filesystem::path& path);

// The most a tool's output file (transcript, segments, generated text) may
// weigh when it is read back. A two-hour transcript is about 0.1 MB of text
// and a few MB of JSON (at most 448 tokens per 30-second window, each
// segment some 150 bytes of JSON around its text); a completion is at most
// 4096 tokens. 64 MiB is far above any real output, and reading one that big
// costs a few hundred MB at most.
inline constexpr std::uint64_t maximumToolOutputBytes = std::uint64_t{64} << 20;

// The largest file a tool may write while it runs (its log included): one
// byte more than is read back, so that an output cut at the limit is known to
// be too large.
inline constexpr std::uint64_t toolFileLimit = maximumToolOutputBytes + 1;

// How much of a log's end is read to quote its last characters: 64 KiB hold
// 900 characters of up to 72 bytes each.
inline constexpr std::size_t logTailBytes = 64 * 1024;

// The last `maximumBytes` of a file at most, from a character boundary, as
// text with ill-formed UTF-8 repaired; empty when it cannot be read. Only that
// much is read, however large the file.
std::string readTailLossy(const std::filesystem::path& path, std::size_t maximumBytes);

// The whole file, when it weighs at most `maximumBytes`: read in one piece,
// without a copy. Fails with `tooLarge` when it weighs more, with the
// file-system error (to `action` the file) when it cannot be read.
LocalResult<std::string> readCapped(const std::filesystem::path& path, std::uint64_t maximumBytes,
                                    std::string_view action, const std::string& tooLarge);

// The application's resource folder: "<app folder>/resources" when the running
// executable sits in "<app folder>/bin" and that folder exists, otherwise the
// current working folder.
std::filesystem::path resourceFolder();

// True for a regular file this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

} // namespace morvane

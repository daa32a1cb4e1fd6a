#pragma once

#include "study_error.h"
#include "study_records.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane {

// Readable bytes that must follow a buffer given to decodeWorkspace with
// `padded` true (the buffer is then read in place, without a copy).
inline constexpr std::size_t jsonReadPadding = 64;

// The workspace in its file form: UTF-8 JSON, pretty-printed ("name" : value,
// two spaces per level), the members of every object sorted by name, "/" not
// escaped, numbers that read back to the same value, identifiers in upper case
// and dates as seconds since 2001-01-01.
// Fails only on a value JSON cannot hold (a non-finite number, a text that is
// not UTF-8). The encoding is written into `buffer`, emptied first: a buffer
// kept from an earlier encoding spares the memory a large file needs afresh.
Expected<std::string> encodeWorkspace(const StudyWorkspace& workspace, std::string buffer = {});

// Reads a workspace strictly: every member required with its JSON type,
// "exampleRevision" optional or null, other members ignored, a malformed
// identifier or a member present twice in one object refusing the document. A
// UTF-8 byte-order mark at the start is skipped. Errors are French sentences
// naming the line and column of a syntax error or of a number out of range, or
// the place of a missing, repeated or wrong member.
// Does not validate the records.
Expected<StudyWorkspace> decodeWorkspace(std::string_view bytes, bool padded = false);

// Reads one mission in the same strict way; `subject` names the document at the
// start of an error sentence, such as "Le fichier d’exemple".
Expected<StudyProject> decodeProject(std::string_view bytes, std::string_view subject);

} // namespace morvane

#pragma once

// Strict reading of JSON documents into records, with French messages.
// Internal to the model library.

#include "study_error.h"
#include "uuid.h"

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::json {

// Parses `bytes` with `parser`. When `padded` is true, the buffer holds
// simdjson::SIMDJSON_PADDING readable bytes past its end and is parsed in place.
// A UTF-8 byte-order mark at the start is skipped. `subject` names the document
// at the start of a sentence, such as "Le fichier de bibliothèque"; a syntax
// error, or a number beyond what a 64-bit integer or a double holds, names its
// line and column.
Expected<simdjson::dom::element> parse(simdjson::dom::parser& parser, std::string_view bytes, bool padded,
                                       std::string_view subject);

// Like parse, for documents written by programs that leave control
// characters (line breaks, tabulations…) raw inside strings: those are read as
// if escaped. A syntax error names its line and column in `bytes` as given.
// `storage` keeps the escaped text the element refers to.
Expected<simdjson::dom::element> parseTolerant(simdjson::dom::parser& parser, std::string_view bytes,
                                               std::string_view subject, std::string& storage);

// The text with every control character (below U+0020) that stands raw inside
// a string written as a \u00XX escape; everything else byte for byte.
std::string escapingRawControls(std::string_view bytes);

// Reads the members of one object, each required with its JSON type. Errors
// name the member and its place in the document, such as projects[0].id.
class ObjectReader {
public:
    ObjectReader(simdjson::dom::object object, std::string_view subject, std::string path)
        : object_(object), subject_(subject), path_(std::move(path))
    {
    }

    // The object at `element`, or the error saying it is not one.
    static Expected<ObjectReader> of(simdjson::dom::element element, std::string_view subject, std::string path);

    Status string(std::string_view name, std::string& out) const;
    // An absent member or null leaves `present` false.
    Status optionalString(std::string_view name, std::string& out, bool& present) const;
    Status number(std::string_view name, double& out) const;
    // An integer beyond 64 bits is out of range, with its own message.
    Status integer(std::string_view name, std::int64_t& out) const;
    Status boolean(std::string_view name, bool& out) const;
    Status uuid(std::string_view name, Uuid& out) const;
    Status array(std::string_view name, simdjson::dom::array& out) const;

    // Refuses an object that holds one member name twice, naming it: only the
    // first would be read, and the others lost at the next save.
    Status uniqueMembers() const;

    // The message for a malformed identifier at `path`.
    StudyError malformedIdentifier(const std::string& path) const;
    // The message for an element of an unexpected type at `path`.
    StudyError wrongType(const std::string& path, std::string_view expected) const;

    const std::string& path() const { return path_; }
    std::string_view subject() const { return subject_; }

private:
    Expected<simdjson::dom::element> member(std::string_view name) const;
    std::string memberPath(std::string_view name) const;

    simdjson::dom::object object_;
    std::string_view subject_;
    std::string path_;
};

// "path[index]".
std::string indexPath(const std::string& path, std::size_t index);

// The identifier in a string element, with the reader's messages on failure.
Status uuidElement(const ObjectReader& reader, simdjson::dom::element element, const std::string& path, Uuid& out);

} // namespace morvane::json

#include "study_json.h"

#include "json_reader.h"


#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace morvane {

static_assert(jsonReadPadding == simdjson::SIMDJSON_PADDING);

namespace {

constexpr std::string_view librarySubject = "Le fichier de bibliothèque";

// Pretty-printed JSON appended to a string: one member or element per line,
// nested levels indented by two spaces, "name" : value (a space on either side
// of the colon), empty arrays as [], no line break after the last brace: the
// documented layout of the library file, byte for byte. Texts are copied as
// they are except '"', '\\' and the control characters, escaped as \b \t \n
// \f \r or \u00XX. Texts are not checked here: the whole output is valid
// UTF-8 exactly when every text is (everything else is ASCII), so it is
// checked once, in one fast pass.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void startObject() { open('{'); }
    void endObject() { close('}'); }
    void startArray() { open('['); }
    void endArray() { close(']'); }

    // A member name of the records: plain ASCII, never escaped.
    void key(std::string_view name)
    {
        prefix();
        out_ += '"';
        out_ += name;
        out_ += "\" : ";
        afterKey_ = true;
    }

    // A text known to need no escaping, such as an identifier.
    void plainString(std::string_view text)
    {
        prefix();
        out_ += '"';
        out_ += text;
        out_ += '"';
    }

    void string(std::string_view text)
    {
        prefix();
        quoted(text);
    }

    void boolean(bool value) { raw(value ? "true" : "false"); }

    void integer(std::int64_t value)
    {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        raw(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    }

    // A value already in JSON form, such as a number.
    void raw(std::string_view json)
    {
        prefix();
        out_ += json;
    }

    std::string_view written() const { return out_; }

private:
    // What comes before a member or an element: the comma after the previous
    // one, a line break and the indentation. A member's value follows its name.
    void prefix()
    {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (counts_.empty())
            return;
        if (counts_.back()++ > 0)
            out_ += ',';
        lineBreak();
    }

    void open(char bracket)
    {
        prefix();
        out_ += bracket;
        counts_.push_back(0);
    }

    void close(char bracket)
    {
        const bool empty = counts_.back() == 0;
        counts_.pop_back();
        if (!empty)
            lineBreak();
        out_ += bracket;
    }

    void lineBreak()
    {
        out_ += '\n';
        out_.append(2 * counts_.size(), ' ');
    }

    // True when one of the eight bytes is a control character, '"' or '\\'
    // (the classic word tests for "has a byte below n", exact as a whole; bytes
    // from 0x80 up never count).
    static bool needsEscape(std::uint64_t word)
    {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t highs = 0x8080808080808080u;
        const std::uint64_t quote = word ^ (ones * '"');
        const std::uint64_t backslash = word ^ (ones * '\\');
        const std::uint64_t control = (word - ones * 0x20) & ~word;
        return ((control | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) & highs) != 0;
    }

    void quoted(std::string_view text)
    {
        static constexpr char hex[] = "0123456789ABCDEF";
        out_ += '"';
        const char* const data = text.data();
        std::size_t clean = 0; // start of the bytes not yet copied
        std::size_t i = 0;
        while (i < text.size()) {
            if (text.size() - i >= 8) {
                std::uint64_t word;
                std::memcpy(&word, data + i, 8);
                if (!needsEscape(word)) {
                    i += 8;
                    continue;
                }
            }
            const auto byte = static_cast<unsigned char>(data[i]);
            if (byte < 0x20 || byte == '"' || byte == '\\') {
                out_.append(data + clean, i - clean);
                out_ += '\\';
                switch (byte) {
                case '"': out_ += '"'; break;
                case '\\': out_ += '\\'; break;
                case '\b': out_ += 'b'; break;
                case '\t': out_ += 't'; break;
                case '\n': out_ += 'n'; break;
                case '\f': out_ += 'f'; break;
                case '\r': out_ += 'r'; break;
                default:
                    out_ += "u00";
                    out_ += hex[byte >> 4];
                    out_ += hex[byte & 0xF];
                }
                clean = i + 1;
            }
            ++i;
        }
        out_.append(data + clean, text.size() - clean);
        out_ += '"';
    }

    std::string& out_;
    std::vector<std::size_t> counts_; // members or elements so far, per open level
    bool afterKey_ = false;
};

// Streams records into the writer, members in name order. Remembers the first
// value JSON cannot hold.
class Encoder {
public:
    explicit Encoder(Writer& writer) : writer_(writer) {}

    void workspace(const StudyWorkspace& workspace)
    {
        writer_.startObject();
        key("projects");
        writer_.startArray();
        for (const auto& project : workspace.projects)
            this->project(project);
        writer_.endArray();
        key("version");
        writer_.integer(workspace.version);
        writer_.endObject();
    }

    // The first value JSON cannot hold, in document order, or null.
    const char* failure()
    {
        // A text that is not UTF-8 would make the file unreadable.
        if (!failure_ && !isUtf8(writer_.written()))
            fail(notUtf8);
        return failure_;
    }

private:
    void project(const StudyProject& project)
    {
        writer_.startObject();
        text("conclusion", project.conclusion);
        number("date", project.date);
        if (project.exampleRevision)
            text("exampleRevision", *project.exampleRevision);
        identifier("id", project.id);
        key("interviews");
        writer_.startArray();
        for (const auto& interview : project.interviews)
            this->interview(interview);
        writer_.endArray();
        key("isExample");
        writer_.boolean(project.isExample);
        text("objective", project.objective);
        text("title", project.title);
        writer_.endObject();
    }

    void interview(const StudyInterview& interview)
    {
        writer_.startObject();
        identifiers("analyzedSegmentIDs", interview.analyzedSegmentIDs);
        text("audioFilename", interview.audioFilename);
        number("date", interview.date);
        number("duration", interview.duration);
        key("findings");
        writer_.startArray();
        for (const auto& finding : interview.findings)
            this->finding(finding);
        writer_.endArray();
        identifier("id", interview.id);
        text("note", interview.note);
        text("participant", interview.participant);
        key("segments");
        writer_.startArray();
        for (const auto& segment : interview.segments)
            this->segment(segment);
        writer_.endArray();
        text("title", interview.title);
        text("transcript", interview.transcript);
        writer_.endObject();
    }

    void finding(const StudyFinding& finding)
    {
        writer_.startObject();
        key("assisted");
        writer_.boolean(finding.assisted);
        identifier("id", finding.id);
        text("observation", finding.observation);
        text("question", finding.question);
        identifiers("sourceIDs", finding.sourceIDs);
        text("title", finding.title);
        key("verified");
        writer_.boolean(finding.verified);
        writer_.endObject();
    }

    void segment(const StudySegment& segment)
    {
        writer_.startObject();
        number("end", segment.end);
        identifier("id", segment.id);
        text("originalText", segment.originalText);
        text("speaker", segment.speaker);
        number("start", segment.start);
        text("text", segment.text);
        writer_.endObject();
    }

    void key(std::string_view name) { writer_.key(name); }

    void text(std::string_view name, const std::string& value)
    {
        key(name);
        writer_.string(value);
    }

    void number(std::string_view name, double value)
    {
        key(name);
        if (!std::isfinite(value)) {
            // The first fault in the document is the one reported: a text
            // written before may already be one.
            if (!failure_ && !isUtf8(writer_.written()))
                fail(notUtf8);
            fail("Une date ou une durée de la bibliothèque n’est pas un nombre fini : rien n’a été enregistré.");
            writer_.raw("0"); // keeps the document well formed; it is thrown away
            return;
        }
        // The shortest form that reads back to the same double. A form without
        // fraction or exponent reads back as a 64-bit integer: negative zero
        // would lose its sign and a magnitude beyond 2^63 would not be read at
        // all, so those take the exponent form.
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        const bool integral =
            std::find_if(buffer, result.ptr, [](char c) { return c == '.' || c == 'e'; }) == result.ptr;
        if (integral && ((value == 0 && std::signbit(value)) || std::fabs(value) >= 0x1p63))
            result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
        writer_.raw(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    }

    void identifier(std::string_view name, const Uuid& id)
    {
        key(name);
        identifierValue(id);
    }

    void identifiers(std::string_view name, const std::vector<Uuid>& ids)
    {
        key(name);
        writer_.startArray();
        for (const auto& id : ids)
            identifierValue(id);
        writer_.endArray();
    }

    void identifierValue(const Uuid& id) { writer_.plainString(id.text()); }

    static constexpr const char* notUtf8 =
        "Un texte de la bibliothèque n’est pas en UTF-8 valide : rien n’a été enregistré.";

    static bool isUtf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

    void fail(const char* message)
    {
        if (!failure_)
            failure_ = message;
    }

    Writer& writer_;
    const char* failure_ = nullptr;
};

// A little more than the encoded size of the workspace (texts without escapes),
// so that the encoding never has to move.
std::size_t sizeHint(const StudyWorkspace& workspace)
{
    // Indentation, member names, punctuation and numbers of each record, rounded up.
    constexpr std::size_t identifier = 64;
    std::size_t size = 64;
    for (const auto& project : workspace.projects) {
        size += 320 + project.title.size() + project.objective.size() + project.conclusion.size()
                + project.exampleRevision.value_or("").size();
        for (const auto& interview : project.interviews) {
            size += 480 + interview.title.size() + interview.participant.size() + interview.audioFilename.size()
                    + interview.transcript.size() + interview.note.size()
                    + identifier * interview.analyzedSegmentIDs.size();
            for (const auto& segment : interview.segments)
                size += 320 + segment.originalText.size() + segment.text.size() + segment.speaker.size();
            for (const auto& finding : interview.findings)
                size += 320 + finding.title.size() + finding.observation.size() + finding.question.size()
                        + identifier * finding.sourceIDs.size();
        }
    }
    return size + size / 64;
}

// Builds records from a parsed document. A member present twice in any of
// their objects refuses the document.
class Decoder {
public:
    using Reader = json::ObjectReader;

    explicit Decoder(std::string_view subject) : subject_(subject) {}

    // The object at `element`, refusing one that holds a member twice.
    Expected<Reader> open(simdjson::dom::element element, std::string path) const
    {
        auto reader = Reader::of(element, subject_, std::move(path));
        if (!reader)
            return reader.error();
        if (auto status = reader->uniqueMembers(); !status)
            return status.error();
        return reader;
    }

    Status workspace(simdjson::dom::element root, StudyWorkspace& out)
    {
        auto reader = open(root, "");
        if (!reader)
            return reader.error();
        simdjson::dom::array projects;
        if (auto s = reader->integer("version", out.version); !s)
            return s;
        if (auto s = reader->array("projects", projects); !s)
            return s;
        out.projects.reserve(projects.size());
        std::size_t index = 0;
        for (auto element : projects) {
            auto& project = out.projects.emplace_back();
            if (auto s = this->project(element, json::indexPath("projects", index++), project); !s)
                return s;
        }
        return {};
    }

    Status project(simdjson::dom::element element, std::string path, StudyProject& out)
    {
        auto reader = open(element, std::move(path));
        if (!reader)
            return reader.error();
        bool hasRevision = false;
        std::string revision;
        simdjson::dom::array interviews;
        Status steps[] = {
            reader->uuid("id", out.id),
            reader->string("title", out.title),
            reader->string("objective", out.objective),
            reader->number("date", out.date),
            reader->boolean("isExample", out.isExample),
            reader->optionalString("exampleRevision", revision, hasRevision),
            reader->array("interviews", interviews),
            reader->string("conclusion", out.conclusion),
        };
        for (auto& s : steps) {
            if (!s)
                return s;
        }
        if (hasRevision)
            out.exampleRevision = std::move(revision);
        out.interviews.reserve(interviews.size());
        std::size_t index = 0;
        for (auto item : interviews) {
            auto& interview = out.interviews.emplace_back();
            if (auto s = this->interview(item, json::indexPath(reader->path() + ".interviews", index++), interview);
                !s)
                return s;
        }
        return {};
    }

private:
    Status interview(simdjson::dom::element element, std::string path, StudyInterview& out)
    {
        auto reader = open(element, std::move(path));
        if (!reader)
            return reader.error();
        simdjson::dom::array segments;
        simdjson::dom::array findings;
        simdjson::dom::array analyzed;
        Status steps[] = {
            reader->uuid("id", out.id),
            reader->string("title", out.title),
            reader->string("participant", out.participant),
            reader->number("date", out.date),
            reader->number("duration", out.duration),
            reader->string("audioFilename", out.audioFilename),
            reader->string("transcript", out.transcript),
            reader->array("segments", segments),
            reader->array("findings", findings),
            reader->array("analyzedSegmentIDs", analyzed),
            reader->string("note", out.note),
        };
        for (auto& s : steps) {
            if (!s)
                return s;
        }
        out.segments.reserve(segments.size());
        std::size_t index = 0;
        for (auto item : segments) {
            auto& segment = out.segments.emplace_back();
            if (auto s = this->segment(item, json::indexPath(reader->path() + ".segments", index++), segment); !s)
                return s;
        }
        out.findings.reserve(findings.size());
        index = 0;
        for (auto item : findings) {
            auto& finding = out.findings.emplace_back();
            if (auto s = this->finding(item, json::indexPath(reader->path() + ".findings", index++), finding); !s)
                return s;
        }
        return identifiers(*reader, analyzed, reader->path() + ".analyzedSegmentIDs", out.analyzedSegmentIDs);
    }

    Status segment(simdjson::dom::element element, std::string path, StudySegment& out)
    {
        auto reader = open(element, std::move(path));
        if (!reader)
            return reader.error();
        Status steps[] = {
            reader->uuid("id", out.id),
            reader->number("start", out.start),
            reader->number("end", out.end),
            reader->string("originalText", out.originalText),
            reader->string("text", out.text),
            reader->string("speaker", out.speaker),
        };
        for (auto& s : steps) {
            if (!s)
                return s;
        }
        return {};
    }

    Status finding(simdjson::dom::element element, std::string path, StudyFinding& out)
    {
        auto reader = open(element, std::move(path));
        if (!reader)
            return reader.error();
        simdjson::dom::array sourceIDs;
        Status steps[] = {
            reader->uuid("id", out.id),
            reader->string("title", out.title),
            reader->string("observation", out.observation),
            reader->string("question", out.question),
            reader->array("sourceIDs", sourceIDs),
            reader->boolean("verified", out.verified),
            reader->boolean("assisted", out.assisted),
        };
        for (auto& s : steps) {
            if (!s)
                return s;
        }
        return identifiers(*reader, sourceIDs, reader->path() + ".sourceIDs", out.sourceIDs);
    }

    static Status identifiers(const Reader& reader, simdjson::dom::array array, const std::string& path,
                              std::vector<Uuid>& out)
    {
        out.reserve(array.size());
        std::size_t index = 0;
        for (auto item : array) {
            if (auto s = json::uuidElement(reader, item, json::indexPath(path, index++), out.emplace_back()); !s)
                return s;
        }
        return {};
    }

    std::string_view subject_;
};

} // namespace

Expected<std::string> encodeWorkspace(const StudyWorkspace& workspace, std::string buffer)
{
    // One allocation, written once: the file is rewritten whole at every save.
    std::string out = std::move(buffer);
    out.clear();
    out.reserve(sizeHint(workspace));
    Writer writer(out);
    Encoder encoder(writer);
    encoder.workspace(workspace);
    if (encoder.failure())
        return StudyError::invalid(encoder.failure());
    return out;
}

Expected<StudyWorkspace> decodeWorkspace(std::string_view bytes, bool padded)
{
    simdjson::dom::parser parser;
    auto root = json::parse(parser, bytes, padded, librarySubject);
    if (!root)
        return root.error();
    StudyWorkspace workspace;
    Decoder decoder(librarySubject);
    if (auto status = decoder.workspace(*root, workspace); !status)
        return status.error();
    return workspace;
}

} // namespace morvane

namespace morvane {

Expected<StudyProject> decodeProject(std::string_view bytes, std::string_view subject)
{
    simdjson::dom::parser parser;
    auto root = json::parse(parser, bytes, false, subject);
    if (!root)
        return root.error();
    StudyProject project;
    Decoder decoder(subject);
    if (auto status = decoder.project(*root, "", project); !status)
        return status.error();
    return project;
}

} // namespace morvane

/*
 * Converts between the JSON of the local tools and the study records. repairedTranscriptionPayload
 * uses literalsOf, a structural scan, to find every string literal. It rejoins characters split
 * between consecutive segment texts with joinSplitCharacter and repairs all other literals byte by
 * byte. decodeTranscriptionPayload repairs ill-formed input this way before parsing it with
 * simdjson. analysisInputJSON writes the prompt input with rapidjson and then escapes every slash.
 */
#include "engine_formats.h"

#include "json_reader.h"
#include "unicode_text.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <vector>

namespace morvane {

namespace {

constexpr std::string_view payloadSubject = "La sortie JSON du moteur de transcription";

// A string literal of a JSON text: its content between the quotes (to the end
// of the text when it is not closed), and whether it is the "text" member of
// an element of the top-level "transcription" array.
struct Literal {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool segmentText = false;
};

// The string literals of a JSON text, in order. Reads only its structure, so
// that any bytes inside strings, valid UTF-8 or not, are passed over.
std::vector<Literal> literalsOf(std::string_view bytes)
{
    // One frame per open brace or bracket; key is the last key read in an object, so it names the
    // member whose value comes next.
    struct Frame {
        bool object = false;
        bool expectingKey = false;
        bool segmentArray = false;
        bool segmentElement = false;
        std::string_view key;
    };
    std::vector<Frame> stack;
    std::vector<Literal> literals;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '"') {
            Literal literal;
            literal.begin = i + 1;
            std::size_t j = literal.begin;
            while (j < bytes.size() && bytes[j] != '"')
                j += bytes[j] == '\\' ? 2 : 1;
            literal.end = std::min(j, bytes.size());
            const auto content = bytes.substr(literal.begin, literal.end - literal.begin);
            // In an object waiting for a key, the literal is a key; otherwise it is a value, and
            // it is a segment text only inside a segment element after the key "text".
            if (!stack.empty() && stack.back().object && stack.back().expectingKey) {
                stack.back().key = content;
                stack.back().expectingKey = false;
            } else {
                literal.segmentText = !stack.empty() && stack.back().segmentElement && stack.back().key == "text";
            }
            literals.push_back(literal);
            // i lands on the closing quote, which the loop's ++i steps past.
            i = literal.end;
        } else if (c == '{' || c == '[') {
            Frame frame;
            frame.object = c == '{';
            frame.expectingKey = frame.object;
            if (!stack.empty()) {
                const auto& parent = stack.back();
                // Only an array whose parent is the top-level object, under the key
                // "transcription", holds segments. Its object elements are segment elements, so a
                // nested "text" elsewhere is not marked.
                frame.segmentArray = !frame.object && stack.size() == 1 && parent.object && parent.key == "transcription";
                frame.segmentElement = frame.object && parent.segmentArray;
            }
            stack.push_back(frame);
        } else if (c == '}' || c == ']') {
            if (!stack.empty())
                stack.pop_back();
        } else if (c == ',') {
            // A comma inside an object means a key comes next. Colons need no handling, because a
            // literal read after a key is a value.
            if (!stack.empty() && stack.back().object)
                stack.back().expectingKey = true;
        }
    }
    return literals;
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the sequence `lead` starts (0 when it starts none) and the
// range its second byte must lie in (it excludes overlong forms, surrogates
// and values past U+10FFFF).
struct LeadRule {
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

LeadRule ruleOf(unsigned char lead)
{
    // C0 and C1 would only give overlong two-byte forms and start nothing, as do F5 and above.
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2};
    // E0 needs a second byte of A0 or more (no overlong forms); ED needs one below A0 (no
    // surrogates).
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};
    if (lead == 0xED)
        return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3};
    // F0 needs at least 90 (no overlong forms), and F4 at most 8F, so the value stays within
    // U+10FFFF.
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4};
    return {};
}

// True when `bytes` (a lead byte and continuation bytes) is the start of a
// well-formed character, or the whole of one.
bool startsACharacter(std::string_view bytes)
{
    // bytes must not be empty. A sequence longer than its lead byte allows is never a single
    // character.
    const auto rule = ruleOf(static_cast<unsigned char>(bytes[0]));
    if (rule.length == 0 || bytes.size() > rule.length)
        return false;
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool inRange = i == 1 ? byte >= rule.low && byte <= rule.high : isContinuation(byte);
        if (!inRange)
            return false;
    }
    return true;
}

// When `first` ends with the start of a character whose remaining bytes open
// `second`, moves those bytes to the end of `first`: the character is whole
// again, in the segment where it began.
void joinSplitCharacter(std::string& first, std::string& second)
{
    std::size_t lead = first.size();
    // The walk back crosses at most three continuation bytes, the most a character has after its
    // lead. The byte before them is taken as the lead.
    while (lead > 0 && first.size() - lead < 3 && isContinuation(static_cast<unsigned char>(first[lead - 1])))
        --lead;
    // Either first is empty or all of it is continuation bytes with no lead before them; there is
    // nothing to complete.
    if (lead == 0)
        return;
    --lead;
    const std::string_view tail = std::string_view(first).substr(lead);
    const auto rule = ruleOf(static_cast<unsigned char>(tail[0]));
    // Nothing to join when the tail is already complete or longer (rule.length <= tail.size(),
    // which includes a non-lead byte), or is not a valid start. For example, a first ending in E2
    // 82 has tail length 2 of 3, so one byte is missing.
    if (rule.length <= tail.size() || !startsACharacter(tail))
        return;
    const auto missing = rule.length - tail.size();
    if (second.size() < missing)
        return;
    // Continuing the example, if second starts with AC, then E2 82 AC is checked as a whole before
    // any byte moves.
    const auto whole = std::string(tail) + second.substr(0, missing);
    if (!startsACharacter(whole))
        return;
    first += second.substr(0, missing);
    second.erase(0, missing);
}

} // namespace

std::string repairedTranscriptionPayload(std::string_view bytes)
{
    // Valid input is returned unchanged, so the scan runs only on ill-formed payloads.
    if (simdjson::validate_utf8(bytes.data(), bytes.size()))
        return std::string(bytes);
    const auto literals = literalsOf(bytes);
    std::vector<std::string> contents;
    contents.reserve(literals.size());
    for (const auto& literal : literals)
        contents.emplace_back(bytes.substr(literal.begin, literal.end - literal.begin));
    // previousText is the last segment text seen, so joins happen between consecutive segment
    // texts even with other literals between them.
    std::size_t previousText = literals.size();
    for (std::size_t i = 0; i < literals.size(); ++i) {
        if (!literals[i].segmentText)
            continue;
        if (previousText < literals.size())
            joinSplitCharacter(contents[previousText], contents[i]);
        previousText = i;
    }
    std::string out;
    // Extra room, because each replacement character may take more bytes than the byte it
    // replaces.
    out.reserve(bytes.size() + bytes.size() / 8);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < literals.size(); ++i) {
        // Bytes outside literals, quotes included, are copied as they are. Literal contents, keys
        // included, go through repairedUtf8.
        out.append(bytes.substr(copied, literals[i].begin - copied));
        out += repairedUtf8(contents[i]);
        copied = literals[i].end;
    }
    // For an unclosed last literal, copied is already the end, and this appends nothing.
    out.append(bytes.substr(copied));
    return out;
}

Expected<std::vector<TimedText>> decodeTranscriptionPayload(std::string_view bytes)
{
    std::string repaired;
    if (!simdjson::validate_utf8(bytes.data(), bytes.size())) {
        repaired = repairedTranscriptionPayload(bytes);
        // bytes now views repaired, which lives until the function returns.
        bytes = repaired;
    }
    simdjson::dom::parser parser;
    std::string escaped;
    auto root = json::parseTolerant(parser, bytes, payloadSubject, escaped);
    if (!root)
        return root.error();
    auto top = json::ObjectReader::of(*root, payloadSubject, "");
    if (!top)
        return top.error();
    simdjson::dom::array items;
    if (auto s = top->array("transcription", items); !s)
        return s.error();
    std::vector<TimedText> result;
    std::size_t index = 0;
    for (auto item : items) {
        const auto path = json::indexPath("transcription", index++);
        auto reader = json::ObjectReader::of(item, payloadSubject, path);
        if (!reader)
            return reader.error();
        // The element is added before its fields are read; on any error the whole result is
        // dropped, so a partial element is never returned.
        auto& piece = result.emplace_back();
        simdjson::dom::element offsetsElement;
        // A missing "offsets" gets its own message naming the path; when it is present,
        // ObjectReader::of checks that it is an object.
        if (item.at_key("offsets").get(offsetsElement) != simdjson::SUCCESS)
            return StudyError::invalid(std::string(payloadSubject) + " est illisible : le champ « " + path
                                       + ".offsets » manque.");
        auto offsets = json::ObjectReader::of(offsetsElement, payloadSubject, path + ".offsets");
        if (!offsets)
            return offsets.error();
        if (auto s = offsets->number("from", piece.from); !s)
            return s.error();
        if (auto s = offsets->number("to", piece.to); !s)
            return s.error();
        if (auto s = reader->string("text", piece.text); !s)
            return s.error();
    }
    return result;
}

std::string analysisInputJSON(std::string_view objective, const std::vector<StudySegment>& batch)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const auto string = [&](std::string_view text) {
        // Valid text is written as it is; otherwise the text is written with its ill-formed bytes
        // replaced, so the writer receives valid UTF-8.
        if (simdjson::validate_utf8(text.data(), text.size())) {
            writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        } else {
            const auto repaired = repairedUtf8(text);
            writer.String(repaired.data(), static_cast<rapidjson::SizeType>(repaired.size()));
        }
    };
    writer.StartObject();
    writer.Key("objective");
    string(objective);
    writer.Key("sources");
    writer.StartArray();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        writer.StartObject();
        writer.Key("index");
        // The index is the position within this batch, starting at 0, not anything from the
        // segment itself.
        writer.Uint64(i);
        writer.Key("text");
        string(batch[i].text);
        writer.Key("speaker");
        string(batch[i].speaker);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    // Forward slashes occur only inside strings here; write them escaped.
    std::string out;
    const std::string_view text(buffer.GetString(), buffer.GetSize());
    out.reserve(text.size() + 16);
    // Every '/' is inside a string value, since the keys contain none. A '/' byte never occurs
    // within a multi-byte UTF-8 character, so each one is a real slash and becomes "\/".
    for (const char c : text) {
        if (c == '/')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace morvane

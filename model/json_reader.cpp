#include "json_reader.h"

#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace morvane::json {

namespace {

struct Location {
    std::size_t line = 1;
    std::size_t column = 1;
};

// Line and column (in characters, from 1) of a byte offset.
Location locate(std::string_view bytes, std::size_t offset)
{
    Location where;
    const auto end = std::min(offset, bytes.size());
    for (std::size_t i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\n') {
            ++where.line;
            where.column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++where.column;
        }
    }
    return where;
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Whether a JSON number, as written, lies beyond what simdjson reads: an
// integer (no fraction, no exponent) outside the 64-bit range, or a number
// whose magnitude exceeds the largest double. A number too small for a double
// reads as zero and is not out of range.
bool beyondRange(std::string_view number)
{
    const char* const first = number.data();
    const char* const last = first + number.size();
    if (number.find_first_of(".eE") == std::string_view::npos) {
        if (number.starts_with('-')) {
            std::int64_t value = 0;
            return std::from_chars(first, last, value).ec == std::errc::result_out_of_range;
        }
        std::uint64_t value = 0;
        return std::from_chars(first, last, value).ec == std::errc::result_out_of_range;
    }
    double value = 0;
    if (std::from_chars(first, last, value).ec != std::errc::result_out_of_range)
        return false;
    // Out of range either way: too large, or too small. The place of the
    // first significant digit and the exponent tell which.
    const auto digits = number.substr(number.starts_with('-') ? 1 : 0);
    const auto mark = digits.find_first_of("eE");
    const auto mantissa = digits.substr(0, mark);
    const auto point = mantissa.find('.');
    const auto whole = mantissa.substr(0, point);
    const auto fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    // The power of ten just above the number's first significant digit.
    long magnitude = 0;
    if (const auto lead = whole.find_first_not_of('0'); lead != std::string_view::npos) {
        magnitude = static_cast<long>(whole.size() - lead);
    } else {
        const auto zeros = fraction.find_first_not_of('0');
        if (zeros == std::string_view::npos)
            return false; // zero
        magnitude = -static_cast<long>(zeros);
    }
    long exponent = 0;
    if (mark != std::string_view::npos) {
        auto text = digits.substr(mark + 1);
        const bool negative = text.starts_with('-');
        if (text.starts_with('+') || negative)
            text.remove_prefix(1);
        // Beyond a billion, only the sign matters.
        constexpr long cap = 1'000'000'000;
        if (std::from_chars(text.data(), text.data() + text.size(), exponent).ec != std::errc() || exponent > cap)
            exponent = cap;
        if (negative)
            exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

// Follows a parse and remembers where the first number beyond range starts,
// stopping the parse there.
class NumberRangeCheck : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NumberRangeCheck> {
public:
    explicit NumberRangeCheck(const rapidjson::MemoryStream& stream) : stream_(stream) {}

    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        if (!beyondRange(std::string_view(text, length)))
            return true;
        // The stream stands just past the number.
        outOfRange_ = stream_.Tell() - length;
        return false;
    }

    const std::optional<std::size_t>& outOfRange() const { return outOfRange_; }

private:
    const rapidjson::MemoryStream& stream_;
    std::optional<std::size_t> outOfRange_;
};

std::string simdjsonReason(simdjson::error_code code)
{
    switch (code) {
    case simdjson::UTF8_ERROR:
        return "il contient du texte qui n’est pas en UTF-8 valide";
    case simdjson::DEPTH_ERROR:
        return "ses niveaux d’imbrication sont trop profonds";
    case simdjson::NUMBER_ERROR:
    case simdjson::NUMBER_OUT_OF_RANGE:
        return "il contient un nombre hors limites";
    case simdjson::STRING_ERROR:
    case simdjson::UNCLOSED_STRING:
    case simdjson::UNESCAPED_CHARS:
        return "il contient une chaîne de caractères mal formée";
    case simdjson::EMPTY:
        return "il est vide";
    case simdjson::CAPACITY:
    case simdjson::MEMALLOC:
        return "il est trop volumineux pour être lu";
    default:
        return "sa structure est incorrecte";
    }
}

// Walks a JSON text and tells, for each byte, whether it is a control
// character standing raw inside a string.
class RawControlScanner {
public:
    bool rawControl(char c)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (inString_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                inString_ = false;
            else if (byte < 0x20)
                return true;
        } else if (c == '"') {
            inString_ = true;
        }
        return false;
    }

private:
    bool inString_ = false;
    bool escaped_ = false;
};

constexpr std::size_t escapeLength = 6;  // \u00XX

// The offset in `original` of byte `offset` of its escaped form.
std::size_t originalOffset(std::string_view original, std::size_t offset)
{
    RawControlScanner scanner;
    std::size_t escaped = 0;
    for (std::size_t i = 0; i < original.size(); ++i) {
        escaped += scanner.rawControl(original[i]) ? escapeLength : 1;
        if (escaped > offset)
            return i;
    }
    return original.size();
}

Expected<simdjson::dom::element> parseWithLocation(simdjson::dom::parser& parser, std::string_view bytes,
                                                   bool padded, std::string_view subject,
                                                   std::string_view located);

} // namespace

std::string escapingRawControls(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() + 16);
    RawControlScanner scanner;
    for (const char c : bytes) {
        if (scanner.rawControl(c)) {
            const auto byte = static_cast<unsigned char>(c);
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

Expected<simdjson::dom::element> parseTolerant(simdjson::dom::parser& parser, std::string_view bytes,
                                               std::string_view subject, std::string& storage)
{
    if (bytes.starts_with(byteOrderMark))
        bytes.remove_prefix(byteOrderMark.size());
    storage = escapingRawControls(bytes);
    return parseWithLocation(parser, storage, false, subject, bytes);
}

Expected<simdjson::dom::element> parse(simdjson::dom::parser& parser, std::string_view bytes, bool padded,
                                       std::string_view subject)
{
    // A byte-order mark some editors put at the start of a UTF-8 file is not
    // part of the document. Skipping it keeps the end, and so the padding.
    if (bytes.starts_with(byteOrderMark))
        bytes.remove_prefix(byteOrderMark.size());
    return parseWithLocation(parser, bytes, padded, subject, {});
}

namespace {

// Parses `bytes`; when `located` is not empty, `bytes` is its escaped form and
// a syntax error is placed in `located`.
Expected<simdjson::dom::element> parseWithLocation(simdjson::dom::parser& parser, std::string_view bytes,
                                                   bool padded, std::string_view subject,
                                                   std::string_view located)
{
    simdjson::dom::element root;
    const auto code = parser.parse(bytes.data(), bytes.size(), !padded).get(root);
    if (code == simdjson::SUCCESS)
        return root;

    if (code == simdjson::MEMALLOC)
        return StudyError::invalid(std::string(subject) + " est trop volumineux pour la mémoire disponible.");

    // simdjson does not say where a document breaks; a second, slower reader does.
    // It parses iteratively: a deeply nested document must not exhaust the stack.
    // It only looks for the break, so numbers stay text: RapidJSON 1.1.0's
    // full-precision conversion reads out of bounds on some long numbers with
    // a large negative exponent. The numbers simdjson cannot hold are found
    // on the way.
    rapidjson::MemoryStream stream(bytes.data(), bytes.size());
    rapidjson::Reader reader;
    NumberRangeCheck check(stream);
    const auto result = reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag
                                     | rapidjson::kParseIterativeFlag>(stream, check);
    const auto outOfRange = [&](std::size_t offset) {
        const auto where = located.empty() ? locate(bytes, offset) : locate(located, originalOffset(located, offset));
        return StudyError::invalid(std::string(subject) + " contient un nombre hors limites à la ligne "
                                   + std::to_string(where.line) + ", colonne " + std::to_string(where.column) + ".");
    };
    if (check.outOfRange())
        return outOfRange(*check.outOfRange());
    if (result.Code() == rapidjson::kParseErrorNumberTooBig)
        return outOfRange(result.Offset());
    if (result.IsError() && result.Code() != rapidjson::kParseErrorDocumentEmpty) {
        const auto where = located.empty() ? locate(bytes, result.Offset())
                                           : locate(located, originalOffset(located, result.Offset()));
        return StudyError::invalid(std::string(subject) + " n’est pas un JSON valide à la ligne "
                                   + std::to_string(where.line) + ", colonne " + std::to_string(where.column) + ".");
    }
    return StudyError::invalid(std::string(subject) + " n’est pas un JSON valide : " + simdjsonReason(code) + ".");
}

} // namespace

Expected<ObjectReader> ObjectReader::of(simdjson::dom::element element, std::string_view subject, std::string path)
{
    simdjson::dom::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) {
        ObjectReader none({}, subject, {});
        return none.wrongType(path, "un objet");
    }
    return ObjectReader(object, subject, std::move(path));
}

std::string ObjectReader::memberPath(std::string_view name) const
{
    return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
}

StudyError ObjectReader::wrongType(const std::string& path, std::string_view expected) const
{
    const std::string place = path.empty() ? "le document" : "« " + path + " »";
    return StudyError::invalid(std::string(subject_) + " est illisible : " + place + " devrait être "
                               + std::string(expected) + ".");
}

StudyError ObjectReader::malformedIdentifier(const std::string& path) const
{
    return StudyError::invalid(std::string(subject_) + " est illisible : l’identifiant « " + path
                               + " » est mal formé.");
}

Expected<simdjson::dom::element> ObjectReader::member(std::string_view name) const
{
    simdjson::dom::element value;
    if (object_.at_key(name).get(value) != simdjson::SUCCESS)
        return StudyError::invalid(std::string(subject_) + " est illisible : le champ « " + memberPath(name)
                                   + " » manque.");
    return value;
}

Status ObjectReader::string(std::string_view name, std::string& out) const
{
    auto value = member(name);
    if (!value)
        return value.error();
    std::string_view text;
    if (value->get_string().get(text) != simdjson::SUCCESS)
        return wrongType(memberPath(name), "un texte");
    out.assign(text);
    return {};
}

Status ObjectReader::optionalString(std::string_view name, std::string& out, bool& present) const
{
    present = false;
    simdjson::dom::element value;
    if (object_.at_key(name).get(value) != simdjson::SUCCESS || value.is_null())
        return {};
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS)
        return wrongType(memberPath(name), "un texte ou null");
    out.assign(text);
    present = true;
    return {};
}

Status ObjectReader::number(std::string_view name, double& out) const
{
    auto value = member(name);
    if (!value)
        return value.error();
    if (value->get_double().get(out) != simdjson::SUCCESS)
        return wrongType(memberPath(name), "un nombre");
    return {};
}

Status ObjectReader::integer(std::string_view name, std::int64_t& out) const
{
    auto value = member(name);
    if (!value)
        return value.error();
    const auto code = value->get_int64().get(out);
    if (code == simdjson::NUMBER_OUT_OF_RANGE)
        return StudyError::invalid(std::string(subject_) + " est illisible : « " + memberPath(name)
                                   + " » est un nombre hors limites.");
    if (code != simdjson::SUCCESS)
        return wrongType(memberPath(name), "un nombre entier");
    return {};
}

Status ObjectReader::uniqueMembers() const
{
    // The records' objects hold about ten members: compared pairwise, without
    // allocating. Larger objects are sorted.
    constexpr std::size_t few = 16;
    std::array<std::string_view, few> small;
    std::vector<std::string_view> large;
    std::size_t count = 0;
    std::optional<std::string_view> twice;
    for (const auto field : object_) {
        const std::string_view key = field.key;
        if (count < few) {
            for (std::size_t i = 0; i < count && !twice; ++i) {
                if (small[i] == key)
                    twice = key;
            }
            if (twice)
                break;
            small[count++] = key;
            continue;
        }
        if (large.empty())
            large.assign(small.begin(), small.end());
        large.push_back(key);
        ++count;
    }
    if (!twice && !large.empty()) {
        std::sort(large.begin(), large.end());
        const auto same = std::adjacent_find(large.begin(), large.end());
        if (same != large.end())
            twice = *same;
    }
    if (!twice)
        return {};
    return StudyError::invalid(std::string(subject_) + " est illisible : le champ « " + memberPath(*twice)
                               + " » apparaît deux fois.");
}

Status ObjectReader::boolean(std::string_view name, bool& out) const
{
    auto value = member(name);
    if (!value)
        return value.error();
    if (value->get_bool().get(out) != simdjson::SUCCESS)
        return wrongType(memberPath(name), "un booléen (true ou false)");
    return {};
}

Status ObjectReader::uuid(std::string_view name, Uuid& out) const
{
    auto value = member(name);
    if (!value)
        return value.error();
    return uuidElement(*this, *value, memberPath(name), out);
}

Status ObjectReader::array(std::string_view name, simdjson::dom::array& out) const
{
    auto value = member(name);
    if (!value)
        return value.error();
    if (value->get_array().get(out) != simdjson::SUCCESS)
        return wrongType(memberPath(name), "une liste");
    return {};
}

std::string indexPath(const std::string& path, std::size_t index)
{
    return path + "[" + std::to_string(index) + "]";
}

Status uuidElement(const ObjectReader& reader, simdjson::dom::element element, const std::string& path, Uuid& out)
{
    std::string_view text;
    if (element.get_string().get(text) != simdjson::SUCCESS)
        return reader.wrongType(path, "un identifiant");
    const auto id = Uuid::parse(text);
    if (!id)
        return reader.malformedIdentifier(path);
    out = *id;
    return {};
}

} // namespace morvane::json

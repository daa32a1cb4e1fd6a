/*
 * Checks the JSON encoding and decoding of a study workspace against an example library file and a
 * copy of it built in code. Most tests take the file text from exampleLibrary, splice one edit
 * into it with replaced, decode it, and compare either the resulting workspace or the exact French
 * error message. That message names the place of the fault by line and column, or by a member path
 * such as projects[0].interviews[0]. Encoding tests check the output bytes and their layout with
 * expectSortedOneMemberPerLine. Round-trip tests pass WorkspaceGenerator's seeded workspaces
 * through encode and decode and compare both values and number bits.
 */
#include "study_json.h"
#include "study_validation.h"
#include "unicode_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace morvane {
namespace {

// Prefix of every syntax error; the tests append the expected position, such as " à la ligne 1,
// colonne 11.", or a reason such as " : il est vide.".
const std::string syntaxError = "Le fichier de bibliothèque n’est pas un JSON valide";
// Prefix of every error about a well-formed document whose members are missing, mistyped,
// repeated, malformed or out of range; the path and the reason follow it.
const std::string unreadable = "Le fichier de bibliothèque est illisible : ";

std::string readFixture(const std::string& name)
{
    // Opened in binary mode so line endings are not translated, which the byte-for-byte comparison
    // with the encoder's output depends on.
    std::ifstream in(std::string(MORVANE_TEST_DATA) + "/" + name, std::ios::binary);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void. On a missing file the test is marked failed and an empty text is returned.
    EXPECT_TRUE(in) << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const std::string& exampleLibrary()
{
    // Function-local static: the file is read once per process, and every test copies the same
    // text before editing it.
    static const std::string text = readFixture("example-library.json");
    return text;
}

Uuid idOf(std::string_view text)
{
    // Uuid::parse returns an optional. On failure the test is marked failed and a default Uuid is
    // returned, so the caller can go on building its workspace.
    const auto id = Uuid::parse(text);
    EXPECT_TRUE(id.has_value()) << text;
    return id.value_or(Uuid{});
}

// `text` with its first occurrence of `search` replaced; fails the test when
// `search` is not there.
std::string replaced(std::string text, const std::string& search, const std::string& replacement)
{
    // Only the first occurrence is replaced. Anchors elsewhere in this file are therefore chosen
    // to be unique in the example, such as "\"id\" : \"6F0C" for the project's identifier as
    // against "\"id\" : \"9B3E" for the interview's.
    const auto at = text.find(search);
    EXPECT_NE(at, std::string::npos) << search;
    // When the search text is absent, the text is returned unchanged; the test has already failed
    // on the expectation above.
    if (at != std::string::npos)
        text.replace(at, search.size(), replacement);
    return text;
}

// The line without the white space outside its strings.
std::string compacted(std::string_view line)
{
    // Example: the line   "a \" b" : 1,   becomes "a \" b":1, with the spaces inside the string
    // kept.
    std::string out;
    bool inString = false;
    // Set only by a backslash inside a string, so that the next character, even a quote, is copied
    // without ending the string.
    bool escaped = false;
    for (const char c : line) {
        if (inString) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            out += c;
        }
    }
    // Tabs, carriage returns and line feeds outside strings are dropped too, so lines split from a
    // text with CRLF endings compact the same way.
    return out;
}

std::vector<std::string> linesOf(const std::string& text)
{
    // std::getline splits on '\n' only. A text ending in a line break gives no empty last line,
    // and a last line without a break is still returned.
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Checks the layout of an encoding: one member or array element per line,
// nested levels indented deeper than the line that opens them, and the members
// of every object in ascending order of name.
void expectSortedOneMemberPerLine(const std::string& json)
{
    // One open object or array: its kind, the indentation of the line that opened it, and the last
    // member name seen in it. That name starts empty, which sorts before any non-empty name.
    struct Frame {
        bool object;
        std::size_t indent;
        std::string lastKey;
    };
    std::vector<Frame> frames;
    const auto lines = linesOf(json);
    ASSERT_FALSE(lines.empty());
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const auto& line = lines[n];
        // Indentation counts leading spaces only. npos means the line is empty or all spaces,
        // which the layout forbids.
        const auto indent = line.find_first_not_of(' ');
        ASSERT_NE(indent, std::string::npos) << "blank line " << n + 1;
        auto rest = compacted(line);
        SCOPED_TRACE("line " + std::to_string(n + 1) + ": " + line);

        // A closing line must match the kind and the indentation of the line that opened its
        // container. It may carry only a trailing comma when a sibling follows.
        if (rest[0] == '}' || rest[0] == ']') {
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(frames.back().object, rest[0] == '}');
            EXPECT_EQ(indent, frames.back().indent);
            EXPECT_TRUE(rest.size() == 1 || rest.substr(1) == ",");
            frames.pop_back();
            continue;
        }
        if (!frames.empty()) {
            // Every line inside a container, apart from its closing line checked above, is
            // indented deeper than the line that opened it.
            EXPECT_GT(indent, frames.back().indent);
        }

        // A member starts with its name and a colon.
        if (!frames.empty() && frames.back().object) {
            // The name runs to the next quote after the opening one; the character right after
            // that quote must be the colon, since compacted removed the spaces around it.
            ASSERT_EQ(rest[0], '"');
            const auto close = rest.find('"', 1);
            ASSERT_NE(close, std::string::npos);
            ASSERT_EQ(rest[close + 1], ':');
            const auto key = rest.substr(1, close - 1);
            // std::string comparison is bytewise, so for example "date" < "exampleRevision" <
            // "id". A strict comparison also rejects the same name twice in one object.
            EXPECT_LT(frames.back().lastKey, key) << "members out of order";
            frames.back().lastKey = key;
            rest = rest.substr(close + 2);
        }
        // A member or element whose value opens a container pushes a frame that records this
        // line's indentation, which its closing line must then repeat.
        if (rest == "{" || rest == "[") {
            frames.push_back(Frame{rest == "{", indent, ""});
            continue;
        }
        // The comma separating this line from the next sibling is not part of the value.
        if (!rest.empty() && rest.back() == ',')
            rest.pop_back();
        // What is left is one scalar, or an empty list.
        if (rest.front() == '"') {
            EXPECT_EQ(rest.back(), '"');
            EXPECT_EQ(rest.find("\":"), std::string::npos);
        } else {
            // Numbers, booleans, null and an empty list written as [] contain none of these
            // characters. An empty object written as {} fails here.
            EXPECT_EQ(rest.find_first_of(",:{\""), std::string::npos);
        }
    }
    // Every opened object and array must be closed by the last line.
    EXPECT_TRUE(frames.empty());
}

// All the numbers of a workspace, as bit patterns, in a fixed order.
std::vector<std::uint64_t> numberBits(const StudyWorkspace& workspace)
{
    // Bit patterns rather than doubles, because == holds for 0.0 and -0.0 alike, while the
    // encoding must keep the sign of zero.
    std::vector<std::uint64_t> bits;
    const auto add = [&](double value) { bits.push_back(std::bit_cast<std::uint64_t>(value)); };
    // Order: each project's date, then each interview's date and duration, then each segment's
    // start and end.
    for (const auto& project : workspace.projects) {
        add(project.date);
        for (const auto& interview : project.interviews) {
            add(interview.date);
            add(interview.duration);
            for (const auto& segment : interview.segments) {
                add(segment.start);
                add(segment.end);
            }
        }
    }
    return bits;
}

// The example library of the documentation, built in code.
StudyWorkspace exampleWorkspace()
{
    // One identifier serves as the segment's id, the finding's source and the analysed segment, so
    // the references in the example line up.
    const auto passageID = idOf("A1B2C3D4-5E6F-4A0B-8C1D-2E3F4A5B6C7D");

    StudySegment segment(passageID, 0, 12.4, "On a eu le devis après la visite.", "");

    StudyFinding finding("Devis tardif", "Le devis arrive trop tard dans le parcours.", "", {passageID}, true);
    // Overwritten after construction so that the workspace compares equal to the decoded file.
    finding.id = idOf("5C8E1F0A-7B2D-4E9C-A6F3-1D0B8C7E2A54");

    // The audio file name starts with the interview's identifier; WritesIdentifiersInUpperCase
    // relies on it staying untouched when only quoted identifiers are rewritten.
    StudyInterview interview(idOf("9B3E6A1C-0F2D-4C7B-8E5A-3D1F0C9B7A62"), "Entretien 1", "P01",
                             "9B3E6A1C-0F2D-4C7B-8E5A-3D1F0C9B7A62.m4a");
    // These values must equal what the example file decodes to, since the test that loads it
    // compares with ==.
    interview.date = 785340312.5;
    interview.duration = 1834.2;
    interview.transcript = "On a eu le devis après la visite.";
    interview.segments = {segment};
    interview.findings = {finding};
    interview.analyzedSegmentIDs = {passageID};

    StudyProject project("Parcours devis", "Pourquoi les clients abandonnent-ils le devis ?", false);
    // As with the finding, the identifier and date are set after construction to match the file.
    project.id = idOf("6F0C9C1E-2B4D-4C55-9E61-0D3A8B7C1A20");
    project.date = 785151000;
    project.interviews = {interview};

    StudyWorkspace workspace;
    workspace.projects = {project};
    return workspace;
}

TEST(JsonExampleLibraryTest, LoadsWithTheExactValuesAndValidates)
{
    // Decoding alone; validation is applied separately below, since decodeWorkspace does not
    // validate (see DecodingDoesNotValidate).
    const auto workspace = decodeWorkspace(exampleLibrary());
    ASSERT_TRUE(workspace.ok()) << workspace.error().message;
    EXPECT_EQ(*workspace, exampleWorkspace());
    // The example file has no exampleRevision member, which must read as an empty optional, not as
    // an empty text.
    EXPECT_FALSE(workspace->projects[0].exampleRevision.has_value());
    const auto status = validated(*workspace);
    EXPECT_TRUE(status.ok()) << status.error().message;
}

TEST(JsonExampleLibraryTest, EncodesToTheDocumentedExampleByteForByte)
{
    const auto encoded = encodeWorkspace(exampleWorkspace());
    ASSERT_TRUE(encoded.ok()) << encoded.error().message;
    // The example file ends with a line break, as text files do; the encoding
    // ends at its last brace.
    auto documented = exampleLibrary();
    // The example file ends with one line break, while the encoding ends at its last brace; that
    // single character is removed before comparing.
    ASSERT_TRUE(documented.ends_with("}\n"));
    documented.pop_back();
    EXPECT_EQ(*encoded, documented);
    // The encoding must also follow the one-member-per-line, sorted layout that the helper checks.
    expectSortedOneMemberPerLine(*encoded);
}

TEST(JsonExampleLibraryTest, ReadsAnyLayout)
{
    std::string compact;
    // Joining the compacted lines removes every space and line break outside strings; for example,
    // "version" : 1, becomes "version":1,.
    for (const auto& line : linesOf(exampleLibrary()))
        compact += compacted(line);
    const auto workspace = decodeWorkspace(compact);
    ASSERT_TRUE(workspace.ok()) << workspace.error().message;
    EXPECT_EQ(*workspace, exampleWorkspace());

    // The same document read in place from a padded buffer.
    std::string padded = exampleLibrary();
    const auto size = padded.size();
    // The view passed below stops at the document's end, and the jsonReadPadding NUL bytes follow
    // it in the same buffer for the in-place read selected by the second argument.
    padded.append(jsonReadPadding, '\0');
    const auto inPlace = decodeWorkspace(std::string_view(padded.data(), size), true);
    ASSERT_TRUE(inPlace.ok()) << inPlace.error().message;
    EXPECT_EQ(*inPlace, exampleWorkspace());
}

TEST(JsonDecodingTest, EscapedCharactersReadAsTheirText)
{
    // The title becomes a run of escapes: a combining sequence, a surrogate pair, an escaped
    // slash, quote and backslash, each short control escape, an escaped NUL and a line separator.
    const auto text = replaced(exampleLibrary(), "\"Parcours devis\"",
                               "\"\\u00e9\\u0301 \\ud83d\\ude00 \\/ \\\" \\\\ \\b\\f\\n\\r\\t \\u0000 \\u2028\"");
    const auto workspace = decodeWorkspace(text);
    ASSERT_TRUE(workspace.ok()) << workspace.error().message;
    // The NUL is appended as std::string(1, '\0') because a string literal would end at it. The
    // surrogate pair must read as the single four-byte character.
    EXPECT_EQ(workspace->projects[0].title,
              std::string("\u00E9\u0301 \U0001F600 / \" \\ \b\f\n\r\t ") + std::string(1, '\0') + " \u2028");
}

TEST(JsonExampleLibraryTest, UnknownMembersAreIgnored)
{
    auto text = exampleLibrary();
    // The extra member carries a nested object with its own "id" and a list of mixed values, all
    // of which must be skipped without being read as the record's members.
    const std::string extra = "\"extra\" : {\"id\" : 5, \"list\" : [1, \"x\", null]}, ";
    // One anchor per level: the workspace, the project, the interview, the finding and the
    // segment. Repeating the name "extra" in different objects is no duplicate.
    for (const std::string anchor : {"\"projects\" : [", "\"conclusion\" : \"\"", "\"analyzedSegmentIDs\" : [",
                                     "\"assisted\" : true", "\"end\" : 12.4"})
        text = replaced(text, anchor, extra + anchor);
    // Names that differ only by case or spelling from a known member are unknown and ignored, so
    // member names match exactly.
    text = replaced(text, "\"version\" : 1", "\"version\" : 1, \"Version\" : \"2\", \"projets\" : []");
    const auto workspace = decodeWorkspace(text);
    ASSERT_TRUE(workspace.ok()) << workspace.error().message;
    EXPECT_EQ(*workspace, exampleWorkspace());
}

TEST(JsonExampleLibraryTest, DecodingDoesNotValidate)
{
    // Version 2 is well-formed JSON of the right type, so decoding succeeds and keeps the value;
    // only validated refuses it.
    const auto workspace = decodeWorkspace(replaced(exampleLibrary(), "\"version\" : 1", "\"version\" : 2"));
    ASSERT_TRUE(workspace.ok()) << workspace.error().message;
    EXPECT_EQ(workspace->version, 2);
    const auto status = validated(*workspace);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "Version de bibliothèque inconnue. Vos fichiers ont été conservés.");
}

// A workspace using every field, with texts that need care.
StudyWorkspace richWorkspace()
{
    StudyWorkspace workspace;
    // Texts with slashes, quotes, a backslash, a line break, a tab, a URL, angle brackets, a line
    // separator and an emoji, so the encoder's escaping is exercised on every kind of field.
    StudyProject example("Exemple / démonstration", "Question \"citée\" ?", true);
    example.exampleRevision = "2024-06/b";
    example.conclusion = "Ligne 1\nLigne 2\ttab \\ fin";
    StudyInterview interview(Uuid::random(), "Entretien <1>", "P/01", "AUDIO.m4a");
    interview.duration = 61.25;
    interview.transcript = "https://exemple.fr/a/b";
    interview.note = "Note \u2028 \U0001F600";
    const StudySegment a(Uuid::random(), 0, 1.5, "Bonjour / au revoir", "Client");
    const StudySegment b(Uuid::random(), 1.5, 3, "Suite", "");
    interview.segments = {a, b};
    // The sources of the first finding are listed out of segment order.
    interview.findings = {StudyFinding("Constat", "Observation", "Question ?", {b.id, a.id}, true),
                          StudyFinding("Autre", "Obs", "", {a.id}, false)};
    interview.findings[0].verified = true;
    interview.analyzedSegmentIDs = {a.id, b.id};
    // The second interview and the second project keep their constructed defaults, so empty lists
    // and empty texts are encoded too.
    example.interviews = {interview, StudyInterview(Uuid::random(), "Vide", "", "vide.wav")};
    workspace.projects = {example, StudyProject("Sans entretien", "", false)};
    return workspace;
}

TEST(JsonEncodingTest, SortsMembersOnePerLine)
{
    const auto encoded = encodeWorkspace(richWorkspace());
    ASSERT_TRUE(encoded.ok()) << encoded.error().message;
    expectSortedOneMemberPerLine(*encoded);
    // The revision sits between the date and the identifier.
    const auto date = encoded->find("\"date\"");
    const auto revision = encoded->find("\"exampleRevision\"");
    const auto id = encoded->find("\"id\"");
    EXPECT_LT(date, revision);
    // Sorted by name, "date" < "exampleRevision" < "id", so the optional member lands between
    // those two.
    EXPECT_LT(revision, id);
}

TEST(JsonEncodingTest, WritesSlashesAsTheyAre)
{
    const auto encoded = encodeWorkspace(richWorkspace());
    ASSERT_TRUE(encoded.ok());
    // The encoder writes '/' as it is; JSON allows it to be escaped but does not require it.
    EXPECT_EQ(encoded->find("\\/"), std::string::npos);
    EXPECT_NE(encoded->find("\"https://exemple.fr/a/b\""), std::string::npos);
    EXPECT_NE(encoded->find("\"2024-06/b\""), std::string::npos);
}

TEST(JsonEncodingTest, WritesIdentifiersInUpperCase)
{
    const std::vector<std::string> ids = {"6F0C9C1E-2B4D-4C55-9E61-0D3A8B7C1A20",
                                          "9B3E6A1C-0F2D-4C7B-8E5A-3D1F0C9B7A62",
                                          "A1B2C3D4-5E6F-4A0B-8C1D-2E3F4A5B6C7D",
                                          "5C8E1F0A-7B2D-4E9C-A6F3-1D0B8C7E2A54"};
    // Identifiers are read in either case.
    auto lower = exampleLibrary();
    for (const auto& id : ids) {
        auto lowered = id;
        // Only the letters A to F are lowered; digits and hyphens stay as they are.
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; });
        // Quoted: the audio file name that starts with an identifier stays as it is.
        const auto quoted = "\"" + id + "\"";
        // Each search restarts from the beginning; since every identifier contains letters, a
        // lowered occurrence no longer matches and the loop ends once all are replaced.
        for (auto at = lower.find(quoted); at != std::string::npos; at = lower.find(quoted))
            lower.replace(at, quoted.size(), "\"" + lowered + "\"");
    }
    const auto workspace = decodeWorkspace(lower);
    ASSERT_TRUE(workspace.ok()) << workspace.error().message;
    EXPECT_EQ(*workspace, exampleWorkspace());

    const auto encoded = encodeWorkspace(*workspace);
    ASSERT_TRUE(encoded.ok());
    // Re-encoding the workspace read from lower-case identifiers gives the same bytes as the
    // original, so identifiers are always written in upper case.
    EXPECT_EQ(*encoded, *encodeWorkspace(exampleWorkspace()));
    for (const auto& id : ids)
        EXPECT_NE(encoded->find("\"" + id + "\""), std::string::npos) << id;
}

TEST(JsonEncodingTest, ExampleRevisionIsLeftOutWhileAbsent)
{
    auto workspace = exampleWorkspace();
    auto encoded = encodeWorkspace(workspace);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(encoded->find("exampleRevision"), std::string::npos);

    // An empty revision is present, not absent, and must be written and read back as "", unlike
    // the nullopt above.
    workspace.projects[0].exampleRevision = "";
    encoded = encodeWorkspace(workspace);
    ASSERT_TRUE(encoded.ok());
    // Compacted so the check does not depend on spacing; the trailing comma shows another member,
    // the identifier, follows it.
    EXPECT_NE(compacted(*encoded).find("\"exampleRevision\":\"\","), std::string::npos) << *encoded;
    const auto back = decodeWorkspace(*encoded);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->projects[0].exampleRevision, std::optional<std::string>(""));
}

TEST(JsonDecodingTest, ExampleRevisionMissingOrNullReadsAsAbsent)
{
    // Inserting before the project's identifier keeps the new member inside the project object.
    const std::string anchor = "\"id\" : \"6F0C9C1E";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {exampleLibrary(), std::nullopt},
        {replaced(exampleLibrary(), anchor, "\"exampleRevision\" : null, " + anchor), std::nullopt},
        {replaced(exampleLibrary(), anchor, "\"exampleRevision\" : \"v2\", " + anchor), "v2"},
    };
    for (const auto& [text, revision] : cases) {
        const auto workspace = decodeWorkspace(text);
        ASSERT_TRUE(workspace.ok()) << workspace.error().message;
        EXPECT_EQ(workspace->projects[0].exampleRevision, revision);
    }
}

// Random but reproducible workspaces for round trips.
class WorkspaceGenerator {
public:
    // mt19937_64 with a fixed seed gives the same numbers, lengths and texts on every run.
    // Identifiers come from Uuid::random, which does not use this engine.
    explicit WorkspaceGenerator(std::uint64_t seed) : random_(seed) {}

    StudyWorkspace workspace()
    {
        StudyWorkspace workspace;
        // random_() % 3 gives 0, 1 or 2, so the version is -1, 0 or 1; decoding does not validate,
        // so any of them must round-trip.
        workspace.version = static_cast<std::int64_t>(random_() % 3) - 1;
        // Zero to three projects, counted down by below(4).
        for (auto p = below(4); p > 0; --p) {
            StudyProject project(text(), text(), random_() % 2 == 0);
            project.date = number();
            if (random_() % 2 == 0)
                project.exampleRevision = text();
            project.conclusion = text();
            for (auto i = below(4); i > 0; --i)
                project.interviews.push_back(interview());
            workspace.projects.push_back(std::move(project));
        }
        return workspace;
    }

private:
    StudyInterview interview()
    {
        StudyInterview interview(Uuid::random(), text(), text(), text());
        interview.date = number();
        interview.duration = number();
        interview.transcript = text();
        interview.note = text();
        // Starts and ends are arbitrary numbers, not ordered or checked against the duration; only
        // the round trip matters here.
        for (auto s = below(5); s > 0; --s)
            interview.segments.emplace_back(Uuid::random(), number(), number(), text(), text());
        for (auto s = below(4); s > 0; --s) {
            std::vector<Uuid> sources;
            for (auto n = below(4); n > 0; --n)
                sources.push_back(Uuid::random());
            StudyFinding finding(text(), text(), text(), sources, random_() % 2 == 0);
            finding.verified = random_() % 2 == 0;
            interview.findings.push_back(std::move(finding));
        }
        for (const auto& segment : interview.segments)
            interview.analyzedSegmentIDs.push_back(segment.id);
        // Only the first segment gets an originalText set here; the others keep what their
        // constructor gave.
        if (!interview.segments.empty())
            interview.segments.front().originalText = text();
        return interview;
    }

    // n must be above zero, since the modulo would divide by zero otherwise.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

    // Numbers that must read back bit for bit: the awkward ones first, then random bits.
    double number()
    {
        // Twenty-four values where a number must round-trip bit for bit: signed zero, subnormals,
        // the double limits, and large integral values.
        static const std::vector<double> special = {
            0.0,
            -0.0,
            0.1,
            1834.2,
            12.4,
            785340312.5,
            1.0 / 3.0,
            7200.5,
            1e-300,
            -1e-300,
            5e-324,
            2.2250738585072014e-308,
            1e21,
            1e22,
            1.2345678901234568e20,
            -1.2345678901234568e20,
            9007199254740993.0,
            9223372036854775808.0,
            18446744073709551616.0,
            -9223372036854777856.0,
            123456789012345678.0,
            std::numeric_limits<double>::max(),
            std::numeric_limits<double>::lowest(),
            std::numeric_limits<double>::min(),
        };
        // The first twenty-four calls on a generator return each special value in turn, so the
        // earliest workspaces cover all of them.
        if (next_ < special.size())
            return special[next_++];
        // Afterwards one call in three picks a special value again at random.
        if (random_() % 3 == 0)
            return special[below(special.size())];
        for (;;) {
            // 64 random bits cover every sign, exponent and fraction. Infinities and NaNs are
            // drawn again, since the encoder refuses them (see RefusesNonFiniteNumbers).
            const auto value = std::bit_cast<double>(random_());
            if (std::isfinite(value))
                return value;
        }
    }

    std::string text()
    {
        // Pieces that stress escaping and UTF-8 handling: the empty text, an embedded NUL, a
        // quote, a backslash, a slash, a literal text that looks like an escape, control
        // characters, and multi-byte characters including a joined sequence and the largest code
        // point.
        static const std::vector<std::string> pieces = {
            "",
            std::string("\0", 1),
            "\"",
            "\\",
            "/",
            "\\u0041",
            "\x01\x02\x1F",
            "\b\f\n\r\t",
            "\x7F",
            "\u0085",
            "\u00E9",
            "e\u0301",
            "\u2028\u2029",
            "\U0001F468\u200D\U0001F469\u200D\U0001F467",
            "\U0010FFFF",
            "\uFFFF",
            "\uFEFF",
            "</script>",
            "Entretien",
            " ",
        };
        std::string out;
        // Zero to five parts per text. A quarter of them are a random scalar value written as
        // UTF-8; the rest are drawn from pieces.
        for (auto n = below(6); n > 0; --n) {
            if (random_() % 4 == 0)
                appendUtf8(out, scalar());
            else
                out += pieces[below(pieces.size())];
        }
        return out;
    }

    char32_t scalar()
    {
        for (;;) {
            // Below 0x110000, the end of the Unicode code space. The surrogate range D800 to DFFF
            // is skipped because those are not scalar values and have no UTF-8 form, so appendUtf8
            // only ever gets encodable values.
            const auto value = static_cast<char32_t>(random_() % 0x110000);
            if (value < 0xD800 || value > 0xDFFF)
                return value;
        }
    }

    // Seeded once in the constructor; every draw of the generator comes from this engine.
    std::mt19937_64 random_;
    // Index of the next special value to hand out in order.
    std::size_t next_ = 0;
};

TEST(JsonRoundTripTest, DecodingAnEncodingGivesAnEqualWorkspace)
{
    // A fixed seed makes each of the 60 rounds repeat the same structure and texts on every run.
    WorkspaceGenerator generator(0x5EED);
    for (int round = 0; round < 60; ++round) {
        const auto workspace = generator.workspace();
        const auto encoded = encodeWorkspace(workspace);
        ASSERT_TRUE(encoded.ok()) << encoded.error().message;
        const auto decoded = decodeWorkspace(*encoded);
        ASSERT_TRUE(decoded.ok()) << "round " << round << ": " << decoded.error().message;
        EXPECT_EQ(*decoded, workspace) << "round " << round;
        // Equality alone could accept 0.0 for -0.0; comparing bits requires the exact value back.
        EXPECT_EQ(numberBits(*decoded), numberBits(workspace)) << "round " << round;
        // A second encoding gives the same bytes.
        const auto again = encodeWorkspace(*decoded);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, *encoded) << "round " << round;
    }
}

TEST(JsonRoundTripTest, EachAwkwardNumberReadsBackBitForBit)
{
    const std::vector<double> values = {-0.0,
                                        0.1,
                                        1834.2,
                                        1e-300,
                                        5e-324,
                                        1.2345678901234568e20,
                                        -1.2345678901234568e20,
                                        9223372036854775808.0,
                                        18446744073709551616.0,
                                        -9223372036854777856.0,
                                        1e300,
                                        std::numeric_limits<double>::max()};
    for (const double value : values) {
        // Each value is tried alone in the project's date, so a failure names the value that did
        // not read back.
        auto workspace = exampleWorkspace();
        workspace.projects[0].date = value;
        const auto encoded = encodeWorkspace(workspace);
        ASSERT_TRUE(encoded.ok());
        const auto decoded = decodeWorkspace(*encoded);
        ASSERT_TRUE(decoded.ok()) << value << ": " << decoded.error().message;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(decoded->projects[0].date), std::bit_cast<std::uint64_t>(value))
            << value;
    }
}

TEST(JsonEncodingTest, RefusesNonFiniteNumbers)
{
    const std::string message =
        "Une date ou une durée de la bibliothèque n’est pas un nombre fini : rien n’a été enregistré.";
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Each breakage puts a NaN or an infinity into one of the five numeric fields. The encoder
    // must refuse the whole workspace with one message and return no text.
    const std::vector<std::function<void(StudyWorkspace&)>> breakages = {
        [](StudyWorkspace& w) { w.projects[0].date = std::numeric_limits<double>::quiet_NaN(); },
        [](StudyWorkspace& w) { w.projects[0].interviews[0].date = infinity; },
        [](StudyWorkspace& w) { w.projects[0].interviews[0].duration = -infinity; },
        [](StudyWorkspace& w) { w.projects[0].interviews[0].segments[0].start = -infinity; },
        [](StudyWorkspace& w) { w.projects[0].interviews[0].segments[0].end = std::nan(""); },
    };
    for (const auto& breakage : breakages) {
        auto workspace = exampleWorkspace();
        breakage(workspace);
        const auto encoded = encodeWorkspace(workspace);
        ASSERT_FALSE(encoded.ok());
        EXPECT_EQ(encoded.error().message, message);
    }
}

TEST(JsonEncodingTest, RefusesTextsThatAreNotUtf8)
{
    const std::string message = "Un texte de la bibliothèque n’est pas en UTF-8 valide : rien n’a été enregistré.";
    using Field = std::function<std::string&(StudyWorkspace&)>;
    const std::vector<Field> fields = {
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].title; },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].objective; },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].conclusion; },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].exampleRevision.emplace(); },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].interviews[0].title; },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].interviews[0].participant; },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].interviews[0].audioFilename; },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].interviews[0].transcript; },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].interviews[0].note; },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].interviews[0].segments[0].originalText; },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].interviews[0].segments[0].text; },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].interviews[0].segments[0].speaker; },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].interviews[0].findings[0].title; },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].interviews[0].findings[0].observation; },
        [](StudyWorkspace& w) -> std::string& { return w.projects[0].interviews[0].findings[0].question; },
    };
    // Byte sequences that are not well-formed UTF-8, placed after valid text that already contains
    // a two-byte character, so the fault is found in the middle of a string.
    const std::vector<std::string> badTexts = {"\xFF", "caf\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                               "a\x80"};
    for (std::size_t f = 0; f < fields.size(); ++f) {
        for (const auto& bad : badTexts) {
            auto workspace = exampleWorkspace();
            fields[f](workspace) = "D\u00E9but " + bad;
            const auto encoded = encodeWorkspace(workspace);
            ASSERT_FALSE(encoded.ok()) << "field " << f;
            EXPECT_EQ(encoded.error().message, message) << "field " << f;
        }
    }
}

// One edit applied to the example file and the message its decoding must fail with; name becomes
// the test's name.
struct BrokenDocument {
    const char* name;
    std::string search;
    std::string replacement;
    std::string message;
};

// gtest calls this overload to print a parameter in failure output; only the name is printed,
// instead of the raw bytes of the structure.
void PrintTo(const BrokenDocument& c, std::ostream* os) { *os << c.name; }

class JsonStrictReadingTest : public ::testing::TestWithParam<BrokenDocument> {};

TEST_P(JsonStrictReadingTest, RefusesTheWholeDocument)
{
    const auto& c = GetParam();
    const auto text = replaced(exampleLibrary(), c.search, c.replacement);
    const auto workspace = decodeWorkspace(text);
    ASSERT_FALSE(workspace.ok());
    // Each broken document of the suites below must be refused as invalid, never partly decoded.
    EXPECT_EQ(workspace.error().kind, StudyError::Kind::invalid);
    EXPECT_EQ(workspace.error().message, c.message);
}

// gtest requires parameter names that are unique within a suite and made of letters, digits and
// underscores; the names given below follow that.
std::string brokenName(const ::testing::TestParamInfo<BrokenDocument>& info) { return info.param.name; }

// Paths in messages use member names joined by dots, with the list index in brackets.
const std::string projectPath = "projects[0]";
const std::string interviewPath = "projects[0].interviews[0]";
const std::string segmentPath = "projects[0].interviews[0].segments[0]";
const std::string findingPath = "projects[0].interviews[0].findings[0]";

// The member named at the start of `anchor` renamed, so that it is missing.
BrokenDocument missing(const char* name, const std::string& anchor, const std::string& path)
{
    // close is the index of the quote ending the name. Example: "\"version\" : 1" becomes
    // "\"version_\" : 1"; the renamed member is then unknown and ignored, so the one required is
    // missing. The anchor must start with a quote.
    const auto close = anchor.find('"', 1);
    auto renamed = anchor;
    renamed.insert(close, "_");
    return {name, anchor, renamed, unreadable + "le champ « " + path + " » manque."};
}

BrokenDocument wrongType(const char* name, const std::string& search, const std::string& replacement,
                         const std::string& path, const std::string& expected)
{
    // The message has the form: prefix, then « path », then devrait être, then the expected type.
    return {name, search, replacement, unreadable + "« " + path + " » devrait être " + expected + "."};
}

// Anchors include enough of the value to pick the right object: a project date of 785151000
// against an interview date of 785340312.5, and identifier prefixes for the four records.
INSTANTIATE_TEST_SUITE_P(
    MissingMember, JsonStrictReadingTest,
    ::testing::Values(missing("version", "\"version\" : 1", "version"),
                      missing("projects", "\"projects\" : [", "projects"),
                      missing("projectId", "\"id\" : \"6F0C", projectPath + ".id"),
                      missing("projectTitle", "\"title\" : \"Parcours", projectPath + ".title"),
                      missing("projectObjective", "\"objective\" :", projectPath + ".objective"),
                      missing("projectDate", "\"date\" : 785151000", projectPath + ".date"),
                      missing("projectIsExample", "\"isExample\" :", projectPath + ".isExample"),
                      missing("projectInterviews", "\"interviews\" :", projectPath + ".interviews"),
                      missing("projectConclusion", "\"conclusion\" :", projectPath + ".conclusion"),
                      missing("interviewId", "\"id\" : \"9B3E", interviewPath + ".id"),
                      missing("interviewTitle", "\"title\" : \"Entretien", interviewPath + ".title"),
                      missing("interviewParticipant", "\"participant\" :", interviewPath + ".participant"),
                      missing("interviewDate", "\"date\" : 785340312.5", interviewPath + ".date"),
                      missing("interviewDuration", "\"duration\" :", interviewPath + ".duration"),
                      missing("interviewAudioFilename", "\"audioFilename\" :", interviewPath + ".audioFilename"),
                      missing("interviewTranscript", "\"transcript\" :", interviewPath + ".transcript"),
                      missing("interviewSegments", "\"segments\" :", interviewPath + ".segments"),
                      missing("interviewFindings", "\"findings\" :", interviewPath + ".findings"),
                      missing("interviewAnalyzed", "\"analyzedSegmentIDs\" :", interviewPath + ".analyzedSegmentIDs"),
                      missing("interviewNote", "\"note\" :", interviewPath + ".note"),
                      missing("segmentId", "\"id\" : \"A1B2", segmentPath + ".id"),
                      missing("segmentStart", "\"start\" :", segmentPath + ".start"),
                      missing("segmentEnd", "\"end\" :", segmentPath + ".end"),
                      missing("segmentOriginalText", "\"originalText\" :", segmentPath + ".originalText"),
                      missing("segmentText", "\"text\" :", segmentPath + ".text"),
                      missing("segmentSpeaker", "\"speaker\" :", segmentPath + ".speaker"),
                      missing("findingId", "\"id\" : \"5C8E", findingPath + ".id"),
                      missing("findingTitle", "\"title\" : \"Devis", findingPath + ".title"),
                      missing("findingObservation", "\"observation\" :", findingPath + ".observation"),
                      missing("findingQuestion", "\"question\" :", findingPath + ".question"),
                      missing("findingSourceIDs", "\"sourceIDs\" :", findingPath + ".sourceIDs"),
                      missing("findingVerified", "\"verified\" :", findingPath + ".verified"),
                      missing("findingAssisted", "\"assisted\" :", findingPath + ".assisted")),
    brokenName);

// Type names as the decoder writes them in its messages.
const std::string integer = "un nombre entier";
const std::string number = "un nombre";
const std::string boolean = "un booléen (true ou false)";
const std::string textType = "un texte";
const std::string list = "une liste";
const std::string object = "un objet";
const std::string identifier = "un identifiant";

INSTANTIATE_TEST_SUITE_P(
    WrongType, JsonStrictReadingTest,
    ::testing::Values(
        wrongType("versionWithFraction", "\"version\" : 1", "\"version\" : 1.0", "version", integer),
        wrongType("versionWithExponent", "\"version\" : 1", "\"version\" : 1e0", "version", integer),
        wrongType("versionAsText", "\"version\" : 1", "\"version\" : \"1\"", "version", integer),
        wrongType("versionAsBoolean", "\"version\" : 1", "\"version\" : true", "version", integer),
        wrongType("projectsAsObject", "\"projects\" : [", "\"projects\" : {}, \"x\" : [", "projects", list),
        wrongType("projectsAsText", "\"projects\" : [", "\"projects\" : \"[]\", \"x\" : [", "projects", list),
        wrongType("projectAsNumber", "\"projects\" : [", "\"projects\" : [ 1, ", projectPath, object),
        wrongType("projectAsNull", "\"projects\" : [", "\"projects\" : [ null, ", projectPath, object),
        wrongType("dateAsText", "\"date\" : 785151000", "\"date\" : \"785151000\"", projectPath + ".date", number),
        wrongType("dateAsNull", "\"date\" : 785151000", "\"date\" : null", projectPath + ".date", number),
        wrongType("durationAsList", "\"duration\" : 1834.2", "\"duration\" : [1834.2]", interviewPath + ".duration",
                  number),
        wrongType("startAsBoolean", "\"start\" : 0", "\"start\" : false", segmentPath + ".start", number),
        wrongType("isExampleAsZero", "\"isExample\" : false", "\"isExample\" : 0", projectPath + ".isExample",
                  boolean),
        wrongType("isExampleAsText", "\"isExample\" : false", "\"isExample\" : \"false\"",
                  projectPath + ".isExample", boolean),
        wrongType("verifiedAsNull", "\"verified\" : false", "\"verified\" : null", findingPath + ".verified",
                  boolean),
        wrongType("assistedAsOne", "\"assisted\" : true", "\"assisted\" : 1", findingPath + ".assisted", boolean),
        wrongType("titleAsNumber", "\"title\" : \"Parcours devis\"", "\"title\" : 5", projectPath + ".title",
                  textType),
        wrongType("speakerAsNull", "\"speaker\" : \"\"", "\"speaker\" : null", segmentPath + ".speaker", textType),
        wrongType("noteAsBoolean", "\"note\" : \"\"", "\"note\" : false", interviewPath + ".note", textType),
        wrongType("transcriptAsList", "\"transcript\" : \"On a eu le devis après la visite.\"",
                  "\"transcript\" : [\"On a eu\"]", interviewPath + ".transcript", textType),
        wrongType("exampleRevisionAsNumber", "\"id\" : \"6F0C", "\"exampleRevision\" : 3, \"id\" : \"6F0C",
                  projectPath + ".exampleRevision", "un texte ou null"),
        wrongType("interviewsAsNumber", "\"interviews\" : [", "\"interviews\" : 1, \"x\" : [",
                  projectPath + ".interviews", list),
        wrongType("interviewAsNull", "\"interviews\" : [", "\"interviews\" : [ null, ", interviewPath, object),
        wrongType("segmentsAsNull", "\"segments\" : [", "\"segments\" : null, \"x\" : [", interviewPath + ".segments",
                  list),
        wrongType("segmentAsList", "\"segments\" : [", "\"segments\" : [ [], ", segmentPath, object),
        wrongType("findingsAsText", "\"findings\" : [", "\"findings\" : \"\", \"x\" : [", interviewPath + ".findings",
                  list),
        wrongType("findingAsText", "\"findings\" : [", "\"findings\" : [ \"constat\", ", findingPath, object),
        wrongType("analyzedAsObject", "\"analyzedSegmentIDs\" : [", "\"analyzedSegmentIDs\" : {}, \"x\" : [",
                  interviewPath + ".analyzedSegmentIDs", list),
        wrongType("sourceIDsAsText", "\"sourceIDs\" : [",
                  "\"sourceIDs\" : \"A1B2C3D4-5E6F-4A0B-8C1D-2E3F4A5B6C7D\", \"x\" : [", findingPath + ".sourceIDs",
                  list),
        wrongType("idAsNumber", "\"id\" : \"6F0C9C1E-2B4D-4C55-9E61-0D3A8B7C1A20\"", "\"id\" : 6",
                  projectPath + ".id", identifier),
        wrongType("sourceIdAsNumber", "\"sourceIDs\" : [", "\"sourceIDs\" : [ 5, ", findingPath + ".sourceIDs[0]",
                  identifier)),
    brokenName);

// Replaces the project identifier's value; the search is the quoted identifier itself, whose first
// occurrence is the project's.
BrokenDocument malformedId(const char* name, const std::string& replacement)
{
    return {name, "\"6F0C9C1E-2B4D-4C55-9E61-0D3A8B7C1A20\"", "\"" + replacement + "\"",
            unreadable + "l’identifiant « " + projectPath + ".id » est mal formé."};
}

INSTANTIATE_TEST_SUITE_P(
    MalformedIdentifier, JsonStrictReadingTest,
    ::testing::Values(malformedId("empty", ""), malformedId("withoutHyphens", "6F0C9C1E2B4D4C559E610D3A8B7C1A20"),
                      malformedId("oneDigitShort", "6F0C9C1E-2B4D-4C55-9E61-0D3A8B7C1A2"),
                      malformedId("oneDigitLong", "6F0C9C1E-2B4D-4C55-9E61-0D3A8B7C1A200"),
                      malformedId("notHexadecimal", "6F0C9C1E-2B4D-4C55-9E61-0D3A8B7C1A2G"),
                      malformedId("misplacedHyphen", "6F0C9C1E2-B4D-4C55-9E61-0D3A8B7C1A20"),
                      malformedId("braces", "{6F0C9C1E-2B4D-4C55-9E61-0D3A8B7C1A20}"),
                      malformedId("trailingSpace", "6F0C9C1E-2B4D-4C55-9E61-0D3A8B7C1A20 "),
                      malformedId("embeddedNul", "6F0C9C1E-2B4D-4C55-9E61-0D3A8B7C1A2\\u0000"),
                      BrokenDocument{"analyzedEntry", "\"A1B2C3D4-5E6F-4A0B-8C1D-2E3F4A5B6C7D\"", "\"A1B2\"",
                                     unreadable + "l’identifiant « " + interviewPath
                                         + ".analyzedSegmentIDs[0] » est mal formé."},
                      BrokenDocument{"segmentId", "\"id\" : \"A1B2C3D4-5E6F-4A0B-8C1D-2E3F4A5B6C7D\"",
                                     "\"id\" : \"A1B2C3D4-5E6F-4A0B-8C1D-2E3F4A5B6C7\"",
                                     unreadable + "l’identifiant « " + segmentPath + ".id » est mal formé."},
                      BrokenDocument{"sourceEntry", "\"sourceIDs\" : [", "\"sourceIDs\" : [ \"x\", ",
                                     unreadable + "l’identifiant « " + findingPath + ".sourceIDs[0] » est mal formé."}),
    brokenName);

TEST(JsonSyntaxTest, NamesLineAndColumnOfTheFault)
{
    // Lines and columns start at 1 and point at the first character that cannot be read.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\n  \"version\" : 1,\n  \"projects\" : [\n  ]\n}\nx", " à la ligne 6, colonne 1."},
        // Columns count characters, not bytes: "é" takes two bytes.
        {"{\"clé\": 1 \"x\": 2}", " à la ligne 1, colonne 11."},
        {"{\"projects\": [],\n\"version\": 1,}", " à la ligne 2, colonne 14."},
        {"{\"projects\": [], \"version\": tru}", " à la ligne 1, colonne 32."},
        {"{\"projects\": [], \"version\": 1", " à la ligne 1, colonne 30."},
        {"{\"projects\": [\"d\xFFvis\"], \"version\": 1}", " à la ligne 1, colonne 17."},
        // After a byte-order mark, which is not a character of the document.
        {"\xEF\xBB\xBF{\"projects\": [], \"version\": tru}", " à la ligne 1, colonne 32."},
    };
    for (const auto& [text, where] : cases) {
        const auto workspace = decodeWorkspace(text);
        ASSERT_FALSE(workspace.ok()) << text;
        EXPECT_EQ(workspace.error().message, syntaxError + where) << text;
    }
}

TEST(JsonSyntaxTest, BrokenLibraryFilesAreRefused)
{
    const auto& text = exampleLibrary();
    // The example file ends with a line break, so text appended to it starts on line lineCount +
    // 1, column 1.
    const auto lineCount = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    const auto lineOf = [](const std::string& document, std::size_t offset) {
        // One plus the number of line breaks before offset, as text.
        return std::to_string(1 + std::count(document.begin(), document.begin() + static_cast<long>(offset), '\n'));
    };
    const auto titleLine = lineOf(text, text.find("\"title\" : \"Parcours"));
    // Cut in the middle, the document ends too early; the column is not checked, only the line of
    // the end.
    const auto half = text.substr(0, text.size() / 2);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", syntaxError + " : il est vide."},
        {" \n\t\r\n", syntaxError + " : il est vide."},
        {text + "x", syntaxError + " à la ligne " + std::to_string(lineCount + 1) + ", colonne 1."},
        {text + text, syntaxError + " à la ligne " + std::to_string(lineCount + 1) + ", colonne 1."},
        {half, syntaxError + " à la ligne " + lineOf(half, half.size()) + ", colonne "},
        {replaced(text, "Parcours devis", "Parcours d\xE9vis"), syntaxError + " à la ligne " + titleLine + ", colonne "},
        {replaced(text, "Parcours devis", "Parcours\ndevis"), syntaxError + " à la ligne " + titleLine + ", colonne "},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" + text, syntaxError + " à la ligne 1, colonne 1."}, // one mark only
        {" \xEF\xBB\xBF" + text, syntaxError + " à la ligne 1, colonne 2."},             // at the start only
        // A lone surrogate escape would read as a text that is not UTF-8.
        {replaced(text, "Parcours devis", "P\\udc00"),
         syntaxError + " : il contient une chaîne de caractères mal formée."},
        {replaced(text, "Parcours devis", "P\\ud800\\u0041"), syntaxError + " à la ligne " + titleLine + ", colonne "},
    };
    for (const auto& [document, message] : cases) {
        const auto workspace = decodeWorkspace(document);
        ASSERT_FALSE(workspace.ok()) << document;
        // Only the prefix is compared, so cases that give no column still check the line.
        EXPECT_EQ(workspace.error().message.substr(0, message.size()), message) << workspace.error().message;
    }
}

TEST(JsonSyntaxTest, AByteOrderMarkAtTheStartIsSkipped)
{
    const auto marked = "\xEF\xBB\xBF" + exampleLibrary();
    const auto workspace = decodeWorkspace(marked);
    ASSERT_TRUE(workspace.ok()) << workspace.error().message;
    EXPECT_EQ(*workspace, exampleWorkspace());

    // Read in place from a padded buffer too.
    std::string padded = marked;
    padded.append(jsonReadPadding, '\0');
    const auto inPlace = decodeWorkspace(std::string_view(padded.data(), marked.size()), true);
    ASSERT_TRUE(inPlace.ok()) << inPlace.error().message;
    EXPECT_EQ(*inPlace, exampleWorkspace());
}

TEST(JsonSyntaxTest, ANumberOutOfRangeIsNamedWithItsPlace)
{
    const auto& text = exampleLibrary();
    const std::string member = "\"date\" : 785151000";
    const auto at = text.find(member);
    ASSERT_NE(at, std::string::npos);
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
    // at minus the position of the previous line break is the member's 1-based column; adding the
    // length of "date" and its separator gives the column of the number's first digit.
    const auto column = at - text.rfind('\n', at) + std::string("\"date\" : ").size();
    const auto where = " à la ligne " + std::to_string(line) + ", colonne " + std::to_string(column) + ".";
    const std::string outOfRange = "Le fichier de bibliothèque contient un nombre hors limites";

    const std::vector<std::string> beyond = {
        "1e400", "-1e400", "1.5e309", "17976931348623159e292", // past the largest double
        "1" + std::string(400, '0') + ".5",                        // the same without an exponent
        "0.000001e315",                                             // leading zeros do not make it small
        "18446744073709551616",                                     // integers past 64 bits
        "-9223372036854775809", "123456789012345678901234",
    };
    for (const auto& written : beyond) {
        const auto workspace = decodeWorkspace(replaced(text, member, "\"date\" : " + written));
        ASSERT_FALSE(workspace.ok()) << written;
        EXPECT_EQ(workspace.error().message, outOfRange + where) << written;
    }

    // Within range, however written: small numbers read as zero or nearly.
    const std::vector<std::pair<std::string, double>> within = {
        {"1e-400", 0.0}, {"-0.0000001e-320", -0.0}, {"17976931348623157e292", 1.7976931348623157e308},
        {"18446744073709551615", 18446744073709551615.0}, {"-9223372036854775808", -9223372036854775808.0},
        {"0.000001e300", 1e294},
    };
    for (const auto& [written, value] : within) {
        const auto workspace = decodeWorkspace(replaced(text, member, "\"date\" : " + written));
        ASSERT_TRUE(workspace.ok()) << written << ": " << workspace.error().message;
        EXPECT_EQ(workspace->projects[0].date, value) << written;
    }

    // An integer member past what a signed 64-bit integer holds is out of
    // range too, though JSON and the parser accept the number itself.
    for (const std::string written : {"9223372036854775808", "18446744073709551615"}) {
        const auto version = decodeWorkspace(replaced(text, "\"version\" : 1", "\"version\" : " + written));
        ASSERT_FALSE(version.ok()) << written;
        EXPECT_EQ(version.error().message, unreadable + "« version » est un nombre hors limites.") << written;
    }
}

TEST(JsonStrictReadingTest, AMemberPresentTwiceIsRefusedByName)
{
    const auto& text = exampleLibrary();
    // Each repeated member is named by its path in its own object; the repeated finding field
    // names the same path as findingPath.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {replaced(text, "\"version\" : 1", "\"version\" : 1, \"version\" : 2"), "version"},
        {replaced(text, "\"projects\" : [", "\"projects\" : [], \"projects\" : ["), "projects"},
        {replaced(text, "\"title\" : \"Parcours devis\"", "\"title\" : \"A\", \"title\" : \"Parcours devis\""),
         projectPath + ".title"},
        {replaced(text, "\"note\" : \"\"", "\"note\" : \"\", \"note\" : \"perdue\""), interviewPath + ".note"},
        {replaced(text, "\"verified\" : false", "\"verified\" : false, \"verified\" : true"),
         interviewPath + ".findings[0].verified"},
        {replaced(text, "\"start\" : 0", "\"start\" : 0, \"start\" : 1"), interviewPath + ".segments[0].start"},
        // An unknown member too, and a name written with an escape is the same name.
        {replaced(text, "\"version\" : 1", "\"version\" : 1, \"x\" : 1, \"\\u0078\" : 2"), "x"},
        {replaced(text, "\"note\" : \"\"", "\"note\" : \"\", \"n\\u006fte\" : \"\""), interviewPath + ".note"},
    };
    for (const auto& [document, path] : cases) {
        const auto workspace = decodeWorkspace(document);
        ASSERT_FALSE(workspace.ok()) << path;
        EXPECT_EQ(workspace.error().message, unreadable + "le champ « " + path + " » apparaît deux fois.");
    }

    // An object with many members, past the small ones of the records.
    std::string many;
    // Forty members m0 to m39, followed by a second m7 that must be found even in an object this
    // large.
    for (int i = 0; i < 40; ++i)
        many += "\"m" + std::to_string(i) + "\" : " + std::to_string(i) + ", ";
    const auto large = replaced(text, "\"version\" : 1", many + "\"m7\" : 0, \"version\" : 1");
    const auto refused = decodeWorkspace(large);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, unreadable + "le champ « m7 » apparaît deux fois.");
    // The same forty members without the repetition are unknown and ignored, so the document is
    // accepted.
    const auto accepted = decodeWorkspace(replaced(text, "\"version\" : 1", many + "\"version\" : 1"));
    ASSERT_TRUE(accepted.ok()) << accepted.error().message;
    // The same names in two different objects are no repetition.
    EXPECT_TRUE(decodeWorkspace(text).ok());
}

TEST(JsonSyntaxTest, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    // 2000 nested lists are refused with the nesting message rather than by running out of stack.
    const auto deep = decodeWorkspace(std::string(2000, '[') + std::string(2000, ']'));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().message, syntaxError + " : ses niveaux d’imbrication sont trop profonds.");

    // Four million unclosed brackets are reported at the end of input, column 4000001, one past
    // the last bracket, not with the nesting message.
    const auto unclosed = decodeWorkspace(std::string(4'000'000, '['));
    ASSERT_FALSE(unclosed.ok());
    EXPECT_EQ(unclosed.error().message, syntaxError + " à la ligne 1, colonne 4000001.");
}

} // namespace
} // namespace morvane

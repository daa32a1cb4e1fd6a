#include "study_suggestion_parser.h"

#include "json_reader.h"
#include "study_formatting.h"
#include "unicode_text.h"

#include <algorithm>

namespace morvane::StudySuggestionParser {

namespace {

constexpr std::string_view answerSubject = "La réponse du modèle";
constexpr std::size_t maximumProposals = 6;
constexpr std::size_t maximumSources = 8;

struct Draft {
    std::string title;
    std::string observation;
    std::string question;
    std::vector<std::int64_t> sources;
};

std::int64_t cost(const StudySegment& segment)
{
    return static_cast<std::int64_t>(segment.text.size() + segment.speaker.size()) + 120;
}

// Length of the line break that starts the text (LF, CR, CR LF, VT, FF, NEL,
// LS, PS), or 0.
std::size_t lineBreakAt(std::string_view text)
{
    if (text.starts_with("\r\n"))
        return 2;
    if (!text.empty() && text[0] >= '\n' && text[0] <= '\r')
        return 1;
    if (text.starts_with("\u0085"))
        return 2;
    if (text.starts_with("\u2028") || text.starts_with("\u2029"))
        return 3;
    return 0;
}

// Strips a code fence around the whole answer, "```json" or "```" then a line
// break at the start and "```" at the end; anything else is left as is.
std::string_view unfenced(std::string_view answer)
{
    constexpr std::string_view fence = "```";
    if (!answer.starts_with(fence) || !answer.ends_with(fence))
        return answer;
    for (const std::string_view opening : {std::string_view("```json"), fence}) {
        if (!answer.starts_with(opening))
            continue;
        const auto lineBreak = lineBreakAt(answer.substr(opening.size()));
        if (lineBreak == 0)
            continue;
        const auto start = opening.size() + lineBreak;
        if (answer.size() < start + fence.size())
            return answer;
        return trimmed(answer.substr(start, answer.size() - start - fence.size()));
    }
    return answer;
}

Expected<std::vector<Draft>> decode(std::string_view text)
{
    // The model writes line breaks raw inside its strings at times, as the
    // speech tool does: they are read as if escaped.
    simdjson::dom::parser parser;
    std::string escaped;
    auto root = json::parseTolerant(parser, text, answerSubject, escaped);
    if (!root)
        return root.error();
    json::ObjectReader top({}, answerSubject, "");
    simdjson::dom::array array;
    if (root->get_array().get(array) != simdjson::SUCCESS)
        return top.wrongType("", "une liste de propositions");
    std::vector<Draft> drafts;
    std::size_t index = 0;
    for (auto element : array) {
        auto reader = json::ObjectReader::of(element, answerSubject, json::indexPath("", index++));
        if (!reader)
            return reader.error();
        auto& draft = drafts.emplace_back();
        simdjson::dom::array sources;
        Status steps[] = {
            reader->string("title", draft.title),
            reader->string("observation", draft.observation),
            reader->string("question", draft.question),
            reader->array("sources", sources),
        };
        for (auto& s : steps) {
            if (!s)
                return s.error();
        }
        std::size_t position = 0;
        for (auto source : sources) {
            std::int64_t value = 0;
            if (source.get_int64().get(value) != simdjson::SUCCESS)
                return reader->wrongType(json::indexPath(reader->path() + ".sources", position), "un nombre entier");
            draft.sources.push_back(value);
            ++position;
        }
    }
    return drafts;
}

bool acceptable(const Draft& draft, std::size_t groupSize)
{
    if (isBlank(draft.title) || !hasAtMostGraphemes(draft.title, 200) || isBlank(draft.observation)
        || !hasAtMostGraphemes(draft.observation, 4000) || !hasAtMostGraphemes(draft.question, 2000))
        return false;
    if (draft.sources.empty() || draft.sources.size() > maximumSources)
        return false;
    for (std::size_t i = 0; i < draft.sources.size(); ++i) {
        const auto source = draft.sources[i];
        if (source < 0 || static_cast<std::uint64_t>(source) >= groupSize)
            return false;
        if (std::find(draft.sources.begin(), draft.sources.begin() + static_cast<std::ptrdiff_t>(i), source)
            != draft.sources.begin() + static_cast<std::ptrdiff_t>(i))
            return false;
    }
    return true;
}

} // namespace

Batches batches(const std::vector<StudySegment>& segments, std::int64_t maximumBytes)
{
    Batches result;
    std::vector<StudySegment> current;
    std::int64_t total = 0;
    for (const auto& segment : segments) {
        const auto price = cost(segment);
        if (price > maximumBytes) {
            // No group spans the gap: each stays a contiguous run of the talk.
            result.skipped.push_back(segment);
            if (!current.empty()) {
                result.groups.push_back(std::move(current));
                current.clear();
                total = 0;
            }
            continue;
        }
        if (total + price > maximumBytes && !current.empty()) {
            result.groups.push_back(std::move(current));
            current.clear();
            total = 0;
        }
        current.push_back(segment);
        total += price;
    }
    if (!current.empty())
        result.groups.push_back(std::move(current));
    return result;
}

std::string skippedNotice(const std::vector<StudySegment>& skipped)
{
    if (skipped.empty())
        return {};
    if (skipped.size() == 1)
        return "Passage à " + StudyFormatting::time(skipped.front().start)
               + " ignoré : trop long pour être analysé.";
    constexpr std::size_t named = 3;
    std::string times;
    const auto shown = std::min(skipped.size(), named);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            times += (i + 1 == shown && skipped.size() <= named) ? " et " : ", ";
        times += StudyFormatting::time(skipped[i].start);
    }
    if (skipped.size() > named) {
        const auto others = skipped.size() - named;
        times += " et " + std::to_string(others) + (others == 1 ? " autre" : " autres");
    }
    return "Passages à " + times + " ignorés : trop longs pour être analysés.";
}

Expected<std::vector<StudyFinding>> parse(std::string_view answer, const std::vector<StudySegment>& group)
{
    auto drafts = decode(unfenced(trimmed(answer)));
    if (!drafts)
        return drafts.error();
    if (drafts->size() > maximumProposals)
        return StudyError::invalid("Trop de constats proposés pour cet extrait. Aucun n’a été ajouté.");
    std::vector<StudyFinding> findings;
    for (auto& draft : *drafts) {
        if (!acceptable(draft, group.size()))
            return StudyError::invalid("Une proposition ne renvoie pas à une source vérifiable. Aucun constat de "
                                       "cet extrait n’a été ajouté.");
        std::vector<Uuid> sourceIDs;
        for (const auto source : draft.sources)
            sourceIDs.push_back(group[static_cast<std::size_t>(source)].id);
        findings.emplace_back(std::move(draft.title), std::move(draft.observation), std::move(draft.question),
                              std::move(sourceIDs), true);
    }
    return findings;
}

} // namespace morvane::StudySuggestionParser

/*
 * Builds a benchmark workspace deterministically: every value is drawn from one mt19937_64 seeded
 * at construction, so the same seed gives the same workspace. workspace() keeps appending
 * interviews, opening a new project each time the last one holds six, until the running size
 * estimate reaches targetFileBytes. Each interview fills its passages first, joins their text into
 * the transcript, then adds findings that cite those passages by id, and marks a leading share of
 * them analyzed. Every helper advances the same generator, so reordering or adding calls changes
 * all later values.
 */
#pragma once

// A workspace of realistic shape for the benchmarks, always the same (fixed
// seed): missions of six interviews of 1 500 passages and 40 findings each,
// until the encoded library reaches about 60 MiB.

#include "study_json.h"
#include "study_records.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::bench {

// 60 << 20 = 62 914 560 bytes.
constexpr std::size_t targetFileBytes = 60u << 20;
constexpr std::size_t passagesPerInterview = 1500;
constexpr std::size_t findingsPerInterview = 40;
constexpr std::size_t interviewsPerMission = 6;
constexpr std::uint64_t workspaceSeed = 20240611;

class Generator {
public:
    explicit Generator(std::uint64_t seed) : random_(seed) {}

    StudyWorkspace workspace()
    {
        StudyWorkspace workspace;
        std::size_t bytes = 0;
        while (bytes < targetFileBytes) {
            // Opens a project when there is none yet or the last one is full; its index is the
            // current project count, so names run Mission 1, Mission 2, and so on.
            if (workspace.projects.empty() || workspace.projects.back().interviews.size() == interviewsPerMission)
                workspace.projects.push_back(project(workspace.projects.size()));
            auto& interviews = workspace.projects.back().interviews;
            interviews.push_back(interview(interviews.size()));
            // Grow the estimate by the encoded size of the new interview alone.
            StudyWorkspace alone;
            // Copies the whole project, title, note and conclusion included, then keeps only the
            // new interview. The project's own fields are therefore counted once per interview, so
            // the estimate runs above the size of a single encoding of the whole workspace.
            alone.projects.push_back(workspace.projects.back());
            alone.projects.back().interviews = {interviews.back()};
            bytes += encodeWorkspace(alone)->size();
        }
        return workspace;
    }

private:
    std::size_t between(std::size_t low, std::size_t high)
    {
        // Both bounds are inclusive: between(0, 5) can return 0 to 5.
        return std::uniform_int_distribution<std::size_t>(low, high)(random_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    Uuid id()
    {
        Uuid out;
        for (auto& byte : out.bytes)
            byte = static_cast<std::uint8_t>(random_());
        // Forces the version nibble to 4 and the variant bits to 10, the layout of a random
        // (version 4) UUID.
        out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0F) | 0x40);
        out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3F) | 0x80);
        return out;
    }

    std::string sentence(std::size_t minimumWords, std::size_t maximumWords)
    {
        static const std::vector<std::string_view> words = {
            "alors", "donc", "en fait", "j’ai", "on a", "c’était", "vraiment", "le devis", "la visite", "le prix",
            "après", "avant", "parce que", "qu’on", "je pense", "honnêtement", "le conseiller", "l’agence",
            "le délai", "trop", "assez", "pas du tout", "plutôt", "été", "reçu", "compris", "attendu", "rappelé",
            "la première fois", "le formulaire", "l’application", "le téléphone", "mon mari", "ma femme",
            "les enfants", "le chantier", "les travaux", "la facture", "une semaine", "deux mois", "très", "bien",
            "mal", "difficile", "simple", "clair", "flou", "rassurant", "inquiétant", "cher", "moins cher",
            "d’accord", "voilà", "quoi", "un peu", "beaucoup", "jamais", "toujours", "souvent", "parfois",
            "à la fin", "au début", "pendant", "là-dessus", "c’est-à-dire", "il fallait", "on voulait", "on devait",
            "chercher", "comparer", "signer", "appeler", "attendre", "relancer", "expliquer", "demander",
            "le site", "l’e-mail", "le courrier", "le rendez-vous", "la cuisine", "la salle de bains", "l’isolation",
            "les fenêtres", "la chaudière", "un artisan", "l’entreprise", "la garantie", "le crédit", "l’aide",
            "de l’État", "les papiers", "tout ça", "franchement", "bref", "en même temps", "du coup", "ça",
            "nous", "ils", "elle", "il", "on", "je", "vous", "et", "mais", "ou", "puis", "avec", "sans", "pour",
            "sur", "dans", "chez", "entre", "vers", "déjà", "encore", "enfin"};
        static const std::vector<std::string_view> endings = {".", ".", ".", " ?", "…", " !"};
        std::string out;
        const auto count = between(minimumWords, maximumWords);
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                out += chance(0.08) ? ", " : " ";
            out += words[between(0, words.size() - 1)];
        }
        // Capitalizes only an ASCII lowercase first byte. A sentence opening with "à la fin" keeps
        // its lowercase first letter, because that letter is encoded over more than one byte.
        if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
            out[0] = static_cast<char>(out[0] - 'a' + 'A');
        out += endings[between(0, endings.size() - 1)];
        return out;
    }

    std::string paragraph(std::size_t minimumSentences, std::size_t maximumSentences)
    {
        std::string out;
        const auto count = between(minimumSentences, maximumSentences);
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                out += ' ';
            // Each sentence has 5 to 24 words. A paragraph of 1 to 3 sentences therefore has 5 to
            // 72 words.
            out += sentence(5, 24);
        }
        return out;
    }

    StudyProject project(std::size_t index)
    {
        StudyProject project("Mission " + std::to_string(index + 1) + " — parcours devis et travaux",
                             paragraph(1, 2), false);
        project.id = id();
        // Missions are 17.25 days apart: 86 400 × 17.25 = 1 490 400 seconds per index.
        project.date = 785151000.0 + static_cast<double>(index) * 86400.0 * 17.25;
        project.conclusion = paragraph(10, 30);
        return project;
    }

    StudyInterview interview(std::size_t index)
    {
        const auto interviewID = id();
        // (std::string("P") += ...: "P" + std::to_string trips a false -Wrestrict of GCC 12 at -O3.)
        StudyInterview interview(interviewID, std::string("Entretien ") += std::to_string(index + 1),
                                 std::string("P") += std::to_string(index + 1), interviewID.text() + ".m4a");
        // Interviews of a mission are one hour apart.
        interview.date = 785340312.5 + static_cast<double>(index) * 3600.0;
        interview.note = paragraph(2, 6);

        // 6900 / 1500 = 4.6 s per passage. The jitter adds 0.00 to 0.50 s to each start, and each
        // passage lasts 3.68 s. Passage 10, for example, starts between 46.0 and 46.5 s.
        const double step = 6900.0 / static_cast<double>(passagesPerInterview);
        std::string transcript;
        for (std::size_t i = 0; i < passagesPerInterview; ++i) {
            const double start = static_cast<double>(i) * step + 0.01 * static_cast<double>(between(0, 50));
            const double end = start + step * 0.8;
            // Even passages always get "Animatrice". Odd ones get "Participante" 90% of the time
            // and an empty speaker otherwise.
            const char* speaker = i % 2 == 0 ? "Animatrice" : (chance(0.9) ? "Participante" : "");
            StudySegment segment(id(), start, end, paragraph(1, 3), speaker);
            if (chance(0.05))
                segment.text = paragraph(1, 2); // corrected after re-listening
            // The transcript is built after any replacement, so it always matches the passages'
            // final text.
            if (!transcript.empty())
                transcript += ' ';
            transcript += segment.text;
            interview.segments.push_back(std::move(segment));
        }
        interview.transcript = std::move(transcript);
        // Needs at least one passage, since back() on an empty vector is undefined.
        interview.duration = interview.segments.back().end + 2.0;

        for (std::size_t i = 0; i < findingsPerInterview; ++i) {
            std::vector<Uuid> sources;
            // first is at most 1492, and with count up to 4 the last source is first + 6 ≤ 1498.
            // Sources are every other passage, so they always fall inside the 1 500 passages.
            const auto first = between(0, passagesPerInterview - 8);
            const auto count = between(1, 4);
            for (std::size_t k = 0; k < count; ++k)
                sources.push_back(interview.segments[first + k * 2].id);
            StudyFinding finding(sentence(3, 8), paragraph(1, 3), chance(0.5) ? sentence(6, 14) : "",
                                 std::move(sources), chance(0.7));
            finding.id = id();
            finding.verified = chance(0.4);
            interview.findings.push_back(std::move(finding));
        }
        // 1500 × 4 / 5 = 1 200, so only the first 1 200 passages are listed as analyzed.
        const auto analyzed = passagesPerInterview * 4 / 5;
        for (std::size_t i = 0; i < analyzed; ++i)
            interview.analyzedSegmentIDs.push_back(interview.segments[i].id);
        return interview;
    }

    std::mt19937_64 random_;
};

} // namespace morvane::bench

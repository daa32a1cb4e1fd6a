// The findings analyzer through the real completion tool, on scripted models
// whose answers are known word for word. The end marker is drawn afresh for
// every call, so no scripted answer can carry it: each must be refused, and
// nothing it says becomes a finding. Given a fixed marker, the scripted
// answer that ends with it becomes findings.
//
// A random-weight model is not run here: the analyzer asks for 1500 tokens,
// which a random model writes in full, and that takes minutes in economical
// mode on a small machine. The runner's tests cover random answers.

#include "local_study_analyzer.h"
#include "real_tools.h"
#include "study_suggestion_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace realtools;

const std::string incomplete =
    "La préparation est incomplète. Les sources restent disponibles ; aucun constat de cet extrait n'a été ajouté.";
const std::string unexpectedFormat = "Le moteur a renvoyé un format inattendu. Le texte original est conservé.";

class RealAnalyzerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        llama = prepared("LLAMA_COMPLETION");
        fs::create_directories(work);
    }

    RewriterSettings settings() const
    {
        RewriterSettings result;
        result.temporaryFolder = work;
        result.thermalState = [] { return ThermalState::nominal; };
        return result;
    }

    TempFolder folder;
    const fs::path work = folder / "tmp";
    fs::path llama;
    const std::vector<StudySegment> batch{
        {Uuid::random(), 0.0, 4.2, "Bonjour, je commande surtout le soir, depuis mon téléphone.", "Participante"},
        {Uuid::random(), 4.2, 9.8, "Le paiement a échoué deux fois, alors j’ai abandonné.", ""},
    };
};

TEST_F(RealAnalyzerTest, AnAnswerWithoutTheCallsMarkerIsRefusedEvenWhenItIsAValidArray)
{
    // This answer would pass the suggestion parser: the refusal below comes
    // from the missing marker alone.
    const std::string validArray = R"([{"title":"Accueil","observation":"Bonjour","question":"","sources":[0]}])";
    ASSERT_TRUE(StudySuggestionParser::parse(validArray, batch));

    struct Case {
        const char* variable;
        const char* answer;
        std::string message;
    };
    const Case cases[] = {
        {"MORVANE_SCRIPTED_LLAMA_FINDINGS", "a valid array citing passage 0", incomplete},
        {"MORVANE_SCRIPTED_LLAMA_PROSE", "a French sentence instead of an array", incomplete},
        {"MORVANE_SCRIPTED_LLAMA_THINK", "a reasoning block", unexpectedFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        LocalStudyAnalyzer analyzer(settings());
        const auto result = analyzer.analyze(batch, "Comprendre les abandons de commande.", llama, prepared(c.variable));
        EXPECT_EQ(outcome(result), c.message);
        EXPECT_THAT(entries(work), ::testing::IsEmpty());
        EXPECT_THAT(childrenOfThisProcess(), ::testing::IsEmpty());
    }
}

TEST_F(RealAnalyzerTest, AnAnswerEndedByTheMarkerBecomesUnverifiedAssistedFindings)
{
    LocalStudyAnalyzer analyzer(settings(), [] { return std::string("[MORVANE_ETUDE_2C4B9F1D]"); });
    const auto result = analyzer.analyze(batch, "Comprendre les abandons de commande.", llama,
                                         prepared("MORVANE_SCRIPTED_LLAMA_FINDINGS_MARKED"));
    ASSERT_TRUE(result) << result.error().errorDescription();
    ASSERT_EQ(result->size(), 1u);
    const auto& finding = result->front();
    EXPECT_EQ(finding.title, "Accueil");
    EXPECT_EQ(finding.observation, "Bonjour");
    EXPECT_EQ(finding.sourceIDs, std::vector<Uuid>{batch[0].id});
    EXPECT_TRUE(finding.assisted);
    EXPECT_FALSE(finding.verified);
    EXPECT_THAT(entries(work), ::testing::IsEmpty());
    EXPECT_THAT(childrenOfThisProcess(), ::testing::IsEmpty());
}

} // namespace
} // namespace morvane

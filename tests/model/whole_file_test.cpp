// Reading a whole file for an in-place parse: whatever size fstat gave, the
// result holds exactly the bytes read and keeps its padding, zeroed, past them.
// The size hint stands for an fstat taken before the file grew or shrank.

#include "library_support.h"
#include "study_json.h"
#include "study_library.h"
#include "unique_fd.h"
#include "whole_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <string>

namespace morvane {
namespace {

using namespace libtest;

constexpr std::size_t kPadding = jsonReadPadding;

// A library document of `size` bytes (at least 40) ending with a long text,
// so that a parse reading past the buffer would read past its end.
std::string documentOf(std::size_t size)
{
    const std::string head = "{\"version\" : 1, \"projects\" : [], \"x\" : \"";
    std::string text = head;
    text.append(size - head.size() - 2, 'a');
    text += "\"}";
    return text;
}

struct SizeCase {
    const char* name;
    std::size_t fileSize;
    std::uint64_t hint; // what fstat said
};

// clang-format off
const SizeCase kSizes[] = {
    {"exact", 1000, 1000},
    {"grew by less than the padding", 1000, 990},
    {"grew by nearly the padding", 1000, 940},
    {"grew by more than the padding", 1000, 900},
    {"was empty", 1000, 0},
    {"grew past the first chunk", 300'000, 1000},
    {"grew to several times the plan", 1'000'000, 200'000},
    {"shrank", 1000, 5000},
    {"is empty", 0, 0},
    {"became empty", 0, 4096},
};
// clang-format on

TEST(WholeFile, KeepsThePaddingWhateverTheFileDidSinceFstat)
{
    TempFolder temp;
    for (const auto& c : kSizes) {
        SCOPED_TRACE(c.name);
        const auto path = temp / "missions.json";
        const auto content = c.fileSize == 0 ? std::string() : documentOf(c.fileSize);
        writeBytes(path, content);
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);

        auto bytes = readWholeFile(fd.get(), c.hint, kPadding, StudyLibrary::maximumFileBytes, path);
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_EQ(*bytes, content);
        ASSERT_GE(bytes->capacity() - bytes->size(), kPadding);
        const char* const end = bytes->data() + bytes->size();
        EXPECT_EQ(std::string(end, kPadding), std::string(kPadding, '\0')) << "the padding is not zeroed";

        // The parser reads the buffer in place.
        if (!content.empty()) {
            auto decoded = decodeWorkspace(*bytes, true);
            ASSERT_TRUE(decoded) << decoded.error().message;
            EXPECT_EQ(decoded->version, 1);
        }
    }
}

TEST(WholeFile, StopsJustPastTheLimitHoweverLongTheFile)
{
    TempFolder temp;
    const auto path = temp / "big";
    writeBytes(path, std::string(300'000, 'x'));
    for (const std::uint64_t hint : {0u, 1000u, 300'000u}) {
        SCOPED_TRACE("hint " + std::to_string(hint));
        for (const std::uint64_t limit : {299'999u, 300'000u, 100'000u}) {
            UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            auto bytes = readWholeFile(fd.get(), hint, kPadding, limit, path);
            ASSERT_TRUE(bytes) << bytes.error().message;
            if (limit >= 300'000) {
                EXPECT_EQ(bytes->size(), 300'000u);
            } else {
                // Over the limit, and not read much further.
                EXPECT_GT(bytes->size(), limit);
                EXPECT_LE(bytes->size(), limit + (1 << 16) + 1);
            }
            EXPECT_GE(bytes->capacity() - bytes->size(), kPadding);
        }
    }
}

TEST(WholeFile, ReportsAReadErrorWithTheFileName)
{
    TempFolder temp;
    // A folder opened for reading fails at the first read.
    UniqueFd fd(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto bytes = readWholeFile(fd.get(), 0, kPadding, 1000, temp.path());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message, "Impossible de lire « " + temp.path().string() + " » : c’est un dossier.");
}

} // namespace
} // namespace morvane

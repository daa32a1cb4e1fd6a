// Atomic replacement of a file chosen by the user (the exported report): the
// temporary file beside it must have a legal name whatever the final name.

#include "atomic_file.h"
#include "library_support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace morvane {
namespace {

using namespace libtest;

std::string repeated(std::string_view piece, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

struct NameCase {
    const char* label;
    std::string name;
};

// Final names up to the 255-byte limit, in characters of one to four bytes.
const NameCase kNames[] = {
    {"short", "Restitution — Parcours devis.md"},
    {"ASCII that just fits", std::string(217, 'a')},
    {"ASCII one byte over", std::string(218, 'a')},
    {"ASCII of 255 bytes", std::string(252, 'a') + ".md"},
    {"two-byte characters, 255 bytes", repeated("é", 126) + ".md"},
    {"three-byte characters, 255 bytes", repeated("€", 84) + ".md"},
    {"four-byte characters, 255 bytes", repeated("😀", 63) + ".md"},
    {"mixed, 255 bytes", "Restitution — " + repeated("é€", 45) + "aaaaaaaaaaa.md"},
};

TEST(AtomicFile, TheTemporaryNameIsLegalAndCutsNoCharacter)
{
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.label);
        ASSERT_LE(c.name.size(), maximumNameBytes);
        const auto name = temporaryNameFor(c.name);
        EXPECT_LE(name.size(), maximumNameBytes);
        // "." + a prefix of the final name, cut between two characters, "-" + a UUID.
        ASSERT_GE(name.size(), 38u);
        const auto kept = name.substr(1, name.size() - 38);
        EXPECT_EQ(name[0], '.');
        EXPECT_EQ(c.name.compare(0, kept.size(), kept), 0) << name;
        if (kept.size() < c.name.size()) {
            EXPECT_NE(static_cast<unsigned char>(c.name[kept.size()]) & 0xC0, 0x80) << "a character was cut";
        }
        EXPECT_EQ(name[name.size() - 37], '-');
        EXPECT_TRUE(Uuid::parse(name.substr(name.size() - 36)).has_value()) << name;
        // Cut only when needed, and by less than one character.
        if (c.name.size() + 38 <= maximumNameBytes) {
            EXPECT_EQ(kept, c.name);
        } else {
            EXPECT_GE(kept.size() + 38 + 3, maximumNameBytes);
        }
        EXPECT_NE(temporaryNameFor(c.name), name) << "two writes share a temporary name";
    }
}

TEST(AtomicFile, WritesAndReplacesAFileOfAnyLegalName)
{
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.label);
        TempFolder temp;
        const auto destination = temp / c.name;
        auto status = writeFileAtomically(destination, "première version");
        ASSERT_TRUE(status) << status.error().message;
        status = writeFileAtomically(destination, "seconde version");
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_EQ(readBytes(destination), "seconde version");
        EXPECT_EQ(entries(temp.path()), std::set<std::string>{c.name}) << "a temporary file was left";
    }
}

} // namespace
} // namespace morvane

#pragma once

// Small helpers shared by the library storage tests: a private temporary folder
// removed on every exit path, whole-file reads and writes, and snapshots of a
// folder's entries and bytes.

#include "study_records.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace morvane::libtest {

namespace fs = std::filesystem;

using testsupport::readBytes;
using testsupport::TempFolder;
using testsupport::writeBytes;

// The permission bits of the entry itself (a link is not followed).
inline unsigned modeOf(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

inline bool isLink(const fs::path& path)
{
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// The names directly inside a folder.
inline std::set<std::string> entries(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Every entry under a folder, by relative path: the bytes of a regular file,
// the target of a link, "<folder>" for a folder. Equal snapshots mean nothing
// was written, created, removed or replaced.
inline std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> content;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const auto relative = it->path().lexically_relative(folder).string();
        if (it->is_symlink())
            content[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            content[relative] = "<folder>";
        else
            content[relative] = readBytes(it->path());
    }
    return content;
}

// Equal snapshots, or the names of the entries that differ (not their bytes,
// which can be large).
inline ::testing::AssertionResult sameContent(const std::map<std::string, std::string>& before,
                                              const std::map<std::string, std::string>& after)
{
    std::string changed;
    for (const auto& [name, bytes] : before) {
        const auto it = after.find(name);
        if (it == after.end())
            changed += " removed:" + name;
        else if (it->second != bytes)
            changed += " changed:" + name;
    }
    for (const auto& [name, bytes] : after) {
        if (!before.count(name))
            changed += " added:" + name;
    }
    if (changed.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "entries differ:" << changed;
}

inline bool hasTemporary(const fs::path& root)
{
    for (const auto& name : entries(root)) {
        if (name.rfind(".save-", 0) == 0)
            return true;
    }
    return false;
}

// A small valid workspace: one mission, one interview with two passages and
// one finding citing the first. `tag` makes workspaces differ.
inline StudyWorkspace sampleWorkspace(const std::string& tag = "A")
{
    StudyProject project("Parcours devis " + tag, "Pourquoi les clients abandonnent-ils le devis ?", false);
    const auto interviewID = Uuid::random();
    StudyInterview interview(interviewID, "Entretien 1", "P01", interviewID.text() + ".m4a");
    interview.duration = 1834.2;
    interview.transcript = "On a eu le devis après la visite. C’était trop tard.";
    interview.segments.emplace_back(Uuid::random(), 0, 12.4, "On a eu le devis après la visite.", "");
    interview.segments.emplace_back(Uuid::random(), 12.4, 20, "C’était trop tard.", "Client");
    interview.findings.emplace_back("Devis tardif", "Le devis arrive trop tard dans le parcours.", "",
                                    std::vector<Uuid>{interview.segments[0].id}, true);
    interview.analyzedSegmentIDs.push_back(interview.segments[0].id);
    project.interviews.push_back(std::move(interview));
    StudyWorkspace workspace;
    workspace.projects.push_back(std::move(project));
    return workspace;
}

} // namespace morvane::libtest

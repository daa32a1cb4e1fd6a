#pragma once

#include <unistd.h>

#include <filesystem>
#include <utility>

namespace morvane {

// Removes a file when it goes out of scope, unless `keep` was called: a file
// being written disappears on every path that does not complete it.
class FileRemoval {
public:
    explicit FileRemoval(std::filesystem::path path) : path_(std::move(path)) {}
    FileRemoval(FileRemoval&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    FileRemoval& operator=(FileRemoval&& other) noexcept
    {
        if (this != &other) {
            remove();
            path_ = std::exchange(other.path_, {});
        }
        return *this;
    }
    FileRemoval(const FileRemoval&) = delete;
    FileRemoval& operator=(const FileRemoval&) = delete;
    ~FileRemoval() { remove(); }

    const std::filesystem::path& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    void remove()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
        path_.clear();
    }

    std::filesystem::path path_;
};

} // namespace morvane

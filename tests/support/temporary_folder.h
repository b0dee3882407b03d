// A folder of its own under the system's temporary folder, removed with
// everything in it at the end. Header only: the layer tests cross-built for
// Windows use it too, without the rest of the test support.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

class TemporaryFolder {
public:
    /// Makes "<temporary folder>/<prefix><random number>"; Made() says whether it worked.
    explicit TemporaryFolder(const std::string& prefix = "brenvik-")
    {
        std::random_device random;
        const std::filesystem::path parent = std::filesystem::temp_directory_path();
        // A name another run took already is passed over, as mkdtemp would.
        for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
            const std::filesystem::path candidate = parent / (prefix + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error))
                path = candidate;
        }
    }
    ~TemporaryFolder()
    {
        if (!path.empty() && !kept) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    bool Made() const { return !path.empty(); }
    /// The folder itself, in the system's own spelling.
    std::string Path() const { return std::filesystem::path(path).make_preferred().string(); }
    /// `relative` under the folder, in the system's own spelling.
    std::string operator/(const std::string& relative) const
    {
        return (path / relative).make_preferred().string();
    }
    /// Writes a file under the folder, making the folders on its way.
    void Write(const std::string& relative, const std::string& content) const
    {
        std::filesystem::create_directories((path / relative).parent_path());
        std::ofstream(path / relative, std::ios::binary) << content;
    }
    /// Leaves the folder in place at the end, for a person to look at.
    void Keep() { kept = true; }

private:
    std::filesystem::path path;
    bool kept = false;
};

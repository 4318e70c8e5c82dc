#pragma once

// Library trees for the tests: the committed fixture library, and temporary trees written per test.

#include "study_library/library.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace orvant::testing_support {

namespace fs = std::filesystem;

// The committed fixture library (tests/data/study_library/library).
fs::path fixture_root();

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    // Writes a file below the folder, creating its parents.
    fs::path write(std::string_view relative, std::string_view content) const;

private:
    fs::path m_path;
};

// A study-index address where nothing listens (a port that was free a moment ago).
std::string closed_v2_url();

} // namespace orvant::testing_support

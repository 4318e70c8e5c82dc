#pragma once

// Library trees for the tests: the committed fixture library, and temporary trees written per test.

#include "study_library/library.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace orvant::testing_support {

namespace fs = std::filesystem;

// The committed fixture library (tests/data/study_library/library).
fs::path fixture_root();

// A study-index address where nothing listens (a port that was free a moment ago).
std::string closed_v2_url();

} // namespace orvant::testing_support

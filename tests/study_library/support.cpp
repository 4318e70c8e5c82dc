#include "support.h"

#include "support/closed_port.h"
#include "support/scoped_settings.h"

#include <cstdlib>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvant::testing_support {

fs::path fixture_root() {
    return fs::path(ORVANT_TEST_DATA_DIR) / "study_library" / "library";
}

std::string closed_v2_url() {
    return "http://127.0.0.1:" + std::to_string(closed_loopback_port());
}

} // namespace orvant::testing_support

namespace {

// Every test process reads the fixture library through the module functions, keeps its data in a
// folder of its own and finds no study index.
const bool process_environment = [] {
    const fs::path data = fs::temp_directory_path() / ("orvant-library-data-" + std::to_string(::getpid()));
    fs::create_directories(data);
    ::setenv("ORVANT_PRO_DATA_DIR", data.c_str(), 1);
    orvant::testing_support::change_settings([](orvant::settings::Settings& s) {
        s.library_dir = orvant::testing_support::fixture_root();
        s.v2_url = orvant::testing_support::closed_v2_url();
    });
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(fs::temp_directory_path() / ("orvant-library-data-" + std::to_string(::getpid())), ec);
    });
    return true;
}();

} // namespace

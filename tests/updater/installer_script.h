#pragma once

// A stand-in installer: a shell script that records its arguments, its session and its open
// descriptors in a file, then ends.

#include <filesystem>
#include <string>

namespace orvant::testing_support {

inline std::string installer_script(const std::filesystem::path& record) {
    return "#!/bin/sh\n"
           "{ echo \"args: $*\"; echo \"session: $(awk '{print $6}' /proc/$$/stat)\"; ls -l /proc/$$/fd/; } > '" +
           record.string() + ".part'\nmv '" + record.string() + ".part' '" + record.string() + "'\n";
}

} // namespace orvant::testing_support

// orvant-search: the library's keyword search from a terminal.
#include "study_library/search_command.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    return orvant::study_library::search_command({argv + 1, argv + argc});
}

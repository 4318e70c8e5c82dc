#pragma once

// What the route files of one service share: the settings it was started with and the subsystems'
// objects built from them. The composition root in apps/ builds it; tests build their own. A member a
// build leaves out (or a test does not need) is null.

#include "core/clock.h"
#include "core/error.h"
#include "core/settings.h"

#include <memory>
#include <string>

namespace orvant::study_library {
class Library;
}
namespace orvant::store {
class Store;
class SermonLibrary;
} // namespace orvant::store
namespace orvant::verify {
class ChapterStore;
}
namespace orvant::intake {
class Indexer;
}
namespace orvant::bible {
class Bible;
}

namespace orvant::service {

struct Context {
    settings::Settings settings;
    clock::Clock clock;                                    // the time written into what the service keeps
    std::shared_ptr<const study_library::Library> library; // with the Bible text component, when built
    std::shared_ptr<const bible::Bible> bible;
    std::shared_ptr<verify::ChapterStore> chapters;     // the KJV chapters the checks compare with
    std::shared_ptr<const store::Store> store;          // the study store under the data directory
    std::shared_ptr<const store::SermonLibrary> pieces; // saved pieces in the library
    std::shared_ptr<intake::Indexer> indexer;           // the shared uploader's
};

// A member a route file needs when it defines its routes: a context without it is a wiring fault.
template <class T> T& part_of(const std::shared_ptr<T>& member, const char* name) {
    if (!member)
        throw OrvantError(std::string("the service's context has no ") + name);
    return *member;
}

} // namespace orvant::service

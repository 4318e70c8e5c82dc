#include "apps/components.h"

#include "service/routes/frame.h"

// A subsystem's route file is compiled, and its header included, only when its library is part of
// this build (ORVANT_HAS_<NAME>, set in apps/CMakeLists.txt).
#ifdef ORVANT_HAS_MODELS
#include "models/deep.h"
#include "service/routes/models.h"
#endif
#ifdef ORVANT_HAS_COMPOSITION
#include "service/routes/composition.h"
#endif
#ifdef ORVANT_HAS_STUDY_LIBRARY
#include "service/routes/library.h"
#endif
#ifdef ORVANT_HAS_VERIFY
#include "service/routes/verify.h"
#endif
#ifdef ORVANT_HAS_INTAKE
#include "service/routes/intake.h"
#endif
#ifdef ORVANT_HAS_STORE
#include "service/routes/store.h"
#endif
#ifdef ORVANT_HAS_EXPORT
#include "service/routes/export.h"
#endif
#ifdef ORVANT_HAS_UPDATER
#include "service/routes/updater.h"
#endif
#ifdef ORVANT_HAS_INTAKE
#include "service/routes/fetch.h"
#endif
#ifdef ORVANT_HAS_BIBLE
#include "bible/bible.h"

#include <mutex>
#endif
#ifdef ORVANT_HAS_DESK
#include "service/routes/compose.h"
#include "service/routes/writing.h"
#endif

namespace orvant::apps {

namespace {

using service::Availability;
using service::Component;

constexpr Availability built(bool present) {
    return present ? Availability::built : Availability::not_built;
}

constexpr bool HAS_MODELS =
#ifdef ORVANT_HAS_MODELS
    true;
#else
    false;
#endif
constexpr bool HAS_STUDY_LIBRARY =
#ifdef ORVANT_HAS_STUDY_LIBRARY
    true;
#else
    false;
#endif

} // namespace

std::vector<Component> components() {
#ifdef ORVANT_HAS_MODELS
    // The always-present modules come first; a bad setting there stops the service from starting.
    models::settings();
#endif
    std::vector<Component> rows;
    rows.push_back({"frame", Availability::always, service::define_frame_routes});
#ifdef ORVANT_HAS_BIBLE
    // The Bible text component is installed once per process, with the study library, before the other
    // components; the library's Bible may come after start, so it answers from what is on file at each call.
    static std::once_flag scripture_installed;
    std::call_once(scripture_installed, [] { study_library::_set_scripture_component(bible::Bible::from_settings()); });
    rows.push_back({"scripture", Availability::built, {}});
#else
    rows.push_back({"scripture", Availability::not_built, {}});
#endif
#ifdef ORVANT_HAS_COMPOSITION
    rows.push_back({"composition", Availability::always, service::define_composition_routes});
#endif
#ifdef ORVANT_HAS_STUDY_LIBRARY
    rows.push_back({"study library", Availability::always, service::define_library_routes});
#endif
    rows.push_back({"fleet (distributed_local)", Availability::not_part_of_system, {}});
    rows.push_back({"telemetry", Availability::not_part_of_system, {}});
#ifdef ORVANT_HAS_VERIFY
    // The source matcher lives beside the citation check.
    rows.push_back({"gold", Availability::built, {}});
#else
    rows.push_back({"gold", Availability::not_built, {}});
#endif
#ifdef ORVANT_HAS_STORE
    rows.push_back({"store", Availability::built, service::define_store_routes});
#else
    rows.push_back({"store", Availability::not_built, {}});
#endif
#ifdef ORVANT_HAS_VERIFY
    rows.push_back({"verify", Availability::built, service::define_verify_routes});
#else
    rows.push_back({"verify", Availability::not_built, {}});
#endif
#ifdef ORVANT_HAS_CRITIQUE
    rows.push_back({"critique", Availability::built, {}});
#else
    rows.push_back({"critique", Availability::not_built, {}});
#endif
#ifdef ORVANT_HAS_HISTORY
    rows.push_back({"history", Availability::built, {}});
#else
    rows.push_back({"history", Availability::not_built, {}});
#endif
#ifdef ORVANT_HAS_EXPORT
    // The Word export shares the row: its routes stay even when the slides are left out.
    rows.push_back({"slides", Availability::built, service::define_export_routes});
#else
    rows.push_back({"slides", Availability::not_built, {}});
#endif
#ifdef ORVANT_HAS_INTAKE
    rows.push_back({"ingest", Availability::built, service::define_intake_routes});
    rows.push_back({"fetch", Availability::built, service::define_fetch_routes});
#else
    rows.push_back({"ingest", Availability::not_built, {}});
    rows.push_back({"fetch", Availability::not_built, {}});
#endif
#ifdef ORVANT_HAS_HISTORY
    rows.push_back({"series-loader", Availability::built, {}});
#else
    rows.push_back({"series-loader", Availability::not_built, {}});
#endif
#ifdef ORVANT_HAS_MODELS
    rows.push_back({"provider client", Availability::built, service::define_models_routes});
#else
    rows.push_back({"provider client", Availability::not_built, {}});
#endif
    rows.push_back({"engine/resources seams", built(HAS_MODELS && HAS_STUDY_LIBRARY), {}});
#ifdef ORVANT_HAS_UPDATER
    rows.push_back({"updater client", Availability::built, service::define_updater_routes});
#else
    rows.push_back({"updater client", Availability::not_built, {}});
#endif
#ifdef ORVANT_HAS_DESK
    rows.push_back({"compose", Availability::always, service::define_compose_routes});
    rows.push_back({"writing tools", Availability::always, service::define_writing_routes});
#endif
    return rows;
}

} // namespace orvant::apps

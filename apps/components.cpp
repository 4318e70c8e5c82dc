/*
 * Builds the context of shared objects and the table of components that the service runs on, both
 * shaped at compile time by the ORVANT_HAS_ macros. system() joins the two, and context() runs
 * first, because the elements of a braced list are evaluated in order. A part left out of the
 * build either keeps a row marked not_built or has no row, and its context members stay as
 * service::Context initializes them. The table depends on the build alone, so components() needs
 * no settings and can be called without a context.
 */
#include "apps/components.h"

#include "core/log.h"
#include "core/paths.h"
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
#include "study_library/library.h"
#endif
#ifdef ORVANT_HAS_VERIFY
#include "service/routes/verify.h"
#include "verify/orvant_verify.h"
#endif
#ifdef ORVANT_HAS_INTAKE
#include "intake/indexer.h"
#include "service/routes/intake.h"
#endif
#ifdef ORVANT_HAS_STORE
#include "service/routes/store.h"
#include "store/orvant_store.h"
#include "store/saved_pieces.h"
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
#endif
#ifdef ORVANT_HAS_DESK
#include "service/routes/compose.h"
#include "service/routes/writing.h"
#endif

namespace orvant::apps {

namespace {

using service::Availability;
using service::Component;

// Serves a row that hangs on a combination of parts. A row that names a route function needs
// #ifdef instead, since that function is declared only when its header is included.
constexpr Availability built(bool present) {
    return present ? Availability::built : Availability::not_built;
}

// A macro that may be undefined can't be used in a C++ expression, so these constants turn
// "defined" into true or false. Both exist in every build, which lets one row combine them with
// &&.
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

std::shared_ptr<const service::Context> context(const settings::Settings& s) {
    // Set before the subsystems are made, so that what they log while being built already follows
    // the switch.
    log::set_debug(s.debug);
#ifdef ORVANT_HAS_MODELS
    // The always-present modules come first; a bad setting there stops the service from starting. The
    // model settings are the process's: the first composition fixes them (tests may have set their own).
    models::install_settings(s);
#endif
    auto context = std::make_shared<service::Context>();
    context->settings = s;
#ifdef ORVANT_HAS_BIBLE
    // The library's Bible may come after start, so the component answers from what is on file at each call.
    const auto bible = bible::Bible::from_settings(s);
    // The context and the library below share this one Bible object; a build without it passes the
    // library nullptr instead.
    context->bible = bible;
#endif
#ifdef ORVANT_HAS_STUDY_LIBRARY
    // value_or steps in only when the URL is absent; a URL that is set is passed on unchanged.
    context->library = std::make_shared<const study_library::Library>(
        settings::library_root(s), s.v2_url.value_or(std::string(study_library::DEFAULT_V2_URL)),
#ifdef ORVANT_HAS_BIBLE
        bible
#else
        nullptr
#endif
    );
#endif
#ifdef ORVANT_HAS_VERIFY
    context->chapters = std::make_shared<verify::ChapterStore>(verify::locations_from(s));
#endif
#ifdef ORVANT_HAS_STORE
    // The store's folder comes from paths::data_dir() and not from `s`, so passing other settings
    // doesn't move it by itself; the saved pieces do follow the library root of `s`. Both take the
    // context's clock, so they share one source of time.
    context->store = std::make_shared<const store::Store>(paths::data_dir(), context->clock);
    context->pieces = std::make_shared<const store::SermonLibrary>(settings::library_root(s), context->clock);
#endif
#ifdef ORVANT_HAS_INTAKE
    context->indexer = intake::folder_indexer(s.uploader_dir);
#endif
    // Converted to a pointer to const: the members are filled in above, and holders can't reassign
    // them through it.
    return context;
}

service::System system(const settings::Settings& s) {
    return {context(s), components()};
}

service::System system() {
    return system(settings::current());
}

// The number of rows differs between builds, so a row has to be found by its name and not by its
// position.
std::vector<Component> components() {
    std::vector<Component> rows;
    rows.push_back({"frame", Availability::always, service::define_frame_routes});
#ifdef ORVANT_HAS_BIBLE
    rows.push_back({"scripture", Availability::built, {}});
#else
    rows.push_back({"scripture", Availability::not_built, {}});
#endif
#ifdef ORVANT_HAS_COMPOSITION
    // Marked always but still inside the #ifdef: without the library this row is absent, not
    // listed as not_built. The study library, compose and writing tools rows work the same way.
    rows.push_back({"composition", Availability::always, service::define_composition_routes});
#endif
#ifdef ORVANT_HAS_STUDY_LIBRARY
    rows.push_back({"study library", Availability::always, service::define_library_routes});
#endif
    // These two rows hang on no macro and read the same in every build.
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
    // Ingest and fetch hang on the same macro, so they are built or left out together.
    rows.push_back({"ingest", Availability::built, service::define_intake_routes});
    rows.push_back({"fetch", Availability::built, service::define_fetch_routes});
#else
    rows.push_back({"ingest", Availability::not_built, {}});
    rows.push_back({"fetch", Availability::not_built, {}});
#endif
#ifdef ORVANT_HAS_HISTORY
    // Follows the history macro, so this row and the history row agree in every build.
    rows.push_back({"series-loader", Availability::built, {}});
#else
    rows.push_back({"series-loader", Availability::not_built, {}});
#endif
#ifdef ORVANT_HAS_MODELS
    rows.push_back({"provider client", Availability::built, service::define_models_routes});
#else
    rows.push_back({"provider client", Availability::not_built, {}});
#endif
    // Needs both parts: with models but no study library, true && false gives not_built.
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

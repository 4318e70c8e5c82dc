#include "service/routes_all.h"

#include "service/routes/frame.h"

// Each subsystem's routes are wired here (already done for every subsystem: do not add lines), and
// compiled only when that subsystem's library is part of the build.
#ifdef ORVANT_HAS_MODELS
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
#ifdef ORVANT_HAS_STORE
#include "service/routes/store.h"
#endif
#if defined(ORVANT_HAS_MODELS) && defined(ORVANT_HAS_COMPOSITION) && defined(ORVANT_HAS_STUDY_LIBRARY)
#define ORVANT_HAS_COMPOSE
#include "service/routes/compose.h"
#endif

namespace orvant::service {

void define_all_routes(RouteTable& routes, const App& app) {
    define_frame_routes(routes, app);
#ifdef ORVANT_HAS_MODELS
    define_models_routes(routes, app);
#endif
#ifdef ORVANT_HAS_COMPOSITION
    define_composition_routes(routes, app);
#endif
#ifdef ORVANT_HAS_STUDY_LIBRARY
    define_library_routes(routes, app);
#endif
#ifdef ORVANT_HAS_VERIFY
    define_verify_routes(routes, app);
#endif
#ifdef ORVANT_HAS_STORE
    define_store_routes(routes, app);
#endif
#ifdef ORVANT_HAS_COMPOSE
    define_compose_routes(routes, app);
#endif
}

} // namespace orvant::service

/*
 * Serves the writing desk's readiness check and the reading and changing of provider settings.
 * Component presence is asked once, when the routes are defined, and each handler carries its own
 * copy of the answer. Both provider handlers test for a loopback caller first, then for the
 * provider client, and touch the models settings only after that.
 */
#include "service/routes/models.h"

#include "models/providers.h"
#include "service/conventions.h"

#ifdef ORVANT_HAS_DESK
#include "desk/failures.h"
#endif

namespace orvant::service {

namespace {

const char* const LOCAL_ONLY = "provider settings are local-only";

// Keeps "not sent" apart from "sent empty": a missing or non-string member gives none, while ""
// comes back as an empty string for set_config to judge.
std::optional<std::string> text_member(const Json& body, const char* key) {
    if (body.is_object()) {
        auto it = body.find(key);
        if (it != body.end() && it->is_string())
            return it->get<std::string>();
    }
    return std::nullopt;
}

#ifdef ORVANT_HAS_DESK
Response api_preflight(const desk::ModelComponents& components) {
    auto [ready, message] = desk::_desk_preflight(true, components);
    return Response::json(Json{{"ready", ready}, {"message", message}});
}
#endif

Response provider_get(const Request& request, bool present) {
    // Comes before the presence test, so a remote caller gets the same 403 whether or not a
    // provider client exists.
    if (!_loopback_only(request))
        return Response::json(Json{{"error", LOCAL_ONLY}}, 403);
    if (!present)
        return Response::json(Json{{"configured", false}, {"preset", nullptr}, {"base_url", ""}, {"model", ""}});
    // With no stored configuration an empty object stands in, which makes the preset null and lets
    // the lookups below run unchanged.
    Json cfg = models::get_config().value_or(Json::object());
    bool configured = models::configured();
    Json preset = cfg.is_object() && cfg.contains("preset") ? cfg["preset"] : Json(nullptr);
    // Only the fact that a key is stored is told; never the key or any part of it.
    return Response::json(Json{{"configured", configured},
                               {"preset", preset},
                               {"base_url", json_text::get_string(cfg, "base_url")},
                               {"model", json_text::get_string(cfg, "model")}});
}

Response provider_set(const Request& request, bool present) {
    if (!_loopback_only(request))
        return Response::json(Json{{"error", LOCAL_ONLY}}, 403);
    if (!present)
        return Response::json(Json{{"error", "provider client unavailable"}}, 500);
    Json body = _json(request);
    // Only a ProviderError becomes a refusal carrying its own text; any other exception leaves the
    // handler as it is.
    try {
        models::set_config(text_member(body, "preset"), text_member(body, "base_url"), text_member(body, "model"),
                           text_member(body, "api_key"));
    } catch (const models::ProviderError& e) {
        throw BadRequest(Json{{"error", e.what()}});
    }
    return Response::json(Json{{"ok", true}});
}

} // namespace

void define_models_routes(RouteTable& routes, const App& app) {
    bool provider_client = app.has("provider client");
#ifdef ORVANT_HAS_DESK
    const desk::ModelComponents components{provider_client, app.has("engine/resources seams")};
    routes.define("GET", "/api/preflight", [components](const Request&) { return api_preflight(components); });
#else
    // Without the writing desk there is nothing to wait for.
    routes.define("GET", "/api/preflight", [](const Request&) {
        return Response::json(Json{{"ready", true}, {"message", ""}});
    });
#endif
    routes.define("GET", "/api/provider",
                  [provider_client](const Request& r) { return provider_get(r, provider_client); });
    routes.define("POST", "/api/provider",
                  [provider_client](const Request& r) { return provider_set(r, provider_client); });
#ifdef ORVANT_HAS_DESK
    // Runs later than this function, so the components are captured by value; a reference to the
    // local would dangle by then.
    routes.on_start([components] { desk::_desk_startup_probe(components); });
#endif
}

} // namespace orvant::service

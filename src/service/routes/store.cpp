#include "service/routes/store.h"

#include "store/orvant_store.h"

#include <algorithm>

namespace orvant::service {

namespace {

bool is_given(const Json& v) {
    return !(v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
             (v.is_boolean() && !v.get<bool>()));
}

// The object to store: the body's `field` member when given, else the body itself.
Json body_or_member(const Json& body, std::string_view field) {
    Json inner = member(body, field);
    return is_given(inner) ? inner : body;
}

const Json NOT_OK = Json{{"ok", false}};

Json empty_usage() {
    return {{"images", Json::array()}, {"illustrations", Json::array()}, {"passages", Json::array()}};
}

} // namespace

void define_store_routes(RouteTable& routes, const App& app) {
    // Asked per request: the component's presence is the app's to say.
    auto present = [&app] { return app.has("store"); };

    routes.define("GET", "/api/state", [present](const Request& request) {
        if (!present())
            return Response::json({{"snapshot", nullptr}});
        auto snapshot = store::load_state(_user(request), request.query_param("area").value_or("sermon"));
        return Response::json({{"snapshot", snapshot ? *snapshot : Json(nullptr)}});
    });

    routes.define("POST", "/api/state", [present](const Request& request) {
        Json body = _json(request);
        Json snapshot = member(body, "snapshot");
        if (snapshot.is_null())
            snapshot = Json::object();
        Json area = member(body, "area");
        if (!is_given(area))
            area = member(snapshot, "type");
        if (!is_given(area))
            area = "sermon";
        if (!area.is_string() ||
            std::find(ALLOWED_AREAS.begin(), ALLOWED_AREAS.end(), area.get<std::string>()) == ALLOWED_AREAS.end())
            return Response::json({{"error", "unknown area"}}, 400);
        if (!present())
            return Response::json(NOT_OK);
        return Response::json(store::save_state(_user(request), area.get<std::string>(), snapshot));
    });

    routes.define("GET", "/api/states", [present](const Request& request) {
        return Response::json(present() ? store::list_states(_user(request)) : Json::object());
    });

    routes.define("GET", "/api/series", [present](const Request& request) {
        return Response::json(present() ? store::get_series(_user(request)) : Json::array());
    });

    routes.define("POST", "/api/series", [present](const Request& request) {
        if (!present())
            return Response::json(NOT_OK);
        return Response::json(store::upsert_series(_user(request), body_or_member(_json(request), "series")));
    });

    routes.define("POST", "/api/series-delete", [present](const Request& request) {
        if (!present())
            return Response::json(NOT_OK);
        return Response::json(store::delete_series(_user(request), json_text::get_string(_json(request), "id")));
    });

    routes.define("GET", "/api/series-usage", [present](const Request& request) {
        if (!present())
            return Response::json(empty_usage());
        return Response::json(store::series_usage(_user(request), request.query_param("id").value_or("")));
    });

    routes.define("GET", "/api/illustrations", [present](const Request& request) {
        if (!present())
            return Response::json(Json::array());
        return Response::json(store::search_illustrations(_user(request), request.query_param("q").value_or("")));
    });

    routes.define("POST", "/api/illustrations", [present](const Request& request) {
        if (!present())
            return Response::json(NOT_OK);
        return Response::json(store::upsert_illustration(_user(request), body_or_member(_json(request), "item")));
    });

    routes.define("POST", "/api/illustration-delete", [present](const Request& request) {
        if (!present())
            return Response::json(NOT_OK);
        return Response::json(store::delete_illustration(_user(request), json_text::get_string(_json(request), "id")));
    });

    routes.define("POST", "/api/illustration-usage", [present](const Request& request) {
        if (!present())
            return Response::json(NOT_OK);
        Json body = _json(request);
        return Response::json(store::record_usage(_user(request), json_text::get_string(body, "id"), body));
    });
}

} // namespace orvant::service

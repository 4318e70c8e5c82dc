/*
 * Answers requests about saved pieces, working state, projects, history, series and illustrations
 * by passing them to the store, the saved pieces or the history component. Store routes go through
 * the stored() guard, which gives a fixed answer when the store is absent; lookups of a piece by
 * id go through piece_guarded(), which turns id errors into refusals. Handlers hold plain pointers
 * to the store and pieces and some a reference to the app, so all three must outlive the route
 * table. Build macros decide which branches exist, and app.has() decides per request whether they
 * are used.
 */
#include "service/routes/store.h"

#include "core/http_client.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "service/conventions.h"
#include "store/orvant_store.h"
#include "store/saved_pieces.h"
#ifdef ORVANT_HAS_DESK
#include "desk/tools.h"
#endif
#ifdef ORVANT_HAS_HISTORY
#include "history/history.h"
#include "history/series_loader.h"
#endif

#include <functional>

namespace orvant::service {

namespace {

// Null, "" and false count as not given. Zero, an empty array and an empty object do count as
// given, so {"series": {}} selects the empty inner object rather than the whole body.
bool is_given(const Json& v) {
    return !(v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
             (v.is_boolean() && !v.get<bool>()));
}

// The object to store: the body's `field` member when given, else the body itself.
Json body_or_member(const Json& body, std::string_view field) {
    // Lets a client send either form: {"item": {"id": "a"}} and {"id": "a"} both yield {"id":
    // "a"}.
    Json inner = member(body, field);
    return is_given(inner) ? inner : body;
}

// What the guarded write routes answer when the store is absent, as an ordinary JSON reply and not
// as an error status.
const Json NOT_OK = Json{{"ok", false}};

// Keeps all three lists present but empty, so a reader of the answer can loop over them without
// testing for missing members.
Json empty_usage() {
    return {{"images", Json::array()}, {"illustrations", Json::array()}, {"passages", Json::array()}};
}

// A piece operation with the refusals of the id rules as their answers.
Json piece_guarded(const std::function<Json()>& operation) {
    // Only the three piece exceptions are translated: a bad id, a missing piece (404) and a clash
    // with an existing one (409). Anything else passes through to the caller.
    try {
        return operation();
    } catch (const store::BadPieceId&) {
        throw BadRequest(Json{{"error", "bad id"}});
    } catch (const store::PieceNotFound&) {
        throw BadRequest(Json{{"error", "not found"}}, 404);
    } catch (const store::PieceExists& e) {
        throw BadRequest(Json{{"error", e.what()}}, 409);
    }
}

Json piece_answer(const store::SermonLibrary& pieces, std::string_view id) {
    return piece_guarded([&] { return pieces.read(id); });
}

// The series editor's library and upload routes rest on the history component and the series loader;
// these are their documented answers without them.
const Json SERIES_LOADER_MISSING = Json{{"error", "series loader unavailable"}};

#ifdef ORVANT_HAS_HISTORY
// The history over the folders of this moment (the Settings screen may have changed them).
history::History current_history(const settings::Settings& s) {
    return history::History::from_settings(s);
}

// Looks for references in the title and the text joined by a space, with the text cut to 4000 so
// that a long piece does not make the search grow with it. The piece is taken by value and
// returned with "refs" added.
Json with_refs(Json piece) {
    const std::string about =
        json_text::get_string(piece, "title") + " " + text::cut(json_text::get_string(piece, "text"), 4000);
    piece["refs"] = history::references(about);
    return piece;
}
#endif

} // namespace

void define_store_routes(RouteTable& routes, const App& app) {
    const store::Store* db = &part_of(app.context().store, "store");
    const store::SermonLibrary* pieces = &part_of(app.context().pieces, "saved pieces");
    // The store-presence guard: `absent` when the store is not there (asked per request: the
    // component's presence is the app's to say), else the handler's answer.
    auto stored = [&app](Json absent, std::function<Json(const Request&)> answer) -> Handler {
        // The fixed answer and the handler are moved into the returned closure, so it can outlive
        // the call that made it. It catches nothing, which lets a BadRequest thrown inside an
        // answer keep its own status.
        return [&app, absent = std::move(absent), answer = std::move(answer)](const Request& request) {
            return Response::json(app.has("store") ? answer(request) : absent);
        };
    };

    routes.define("POST", "/api/save", [db, pieces](const Request& request) {
        const Json body = _json(request);
        // A title that is blank once stripped counts as missing: it would make the hidden note ".md".
        std::string title = text::strip(json_text::get_string(body, "title"));
        if (title.empty())
            title = "Untitled Sermon";
        // The type from the body goes through piece_type() before it reaches save(), so the raw
        // request value is never used as the type.
        const std::string type = store::piece_type(json_text::get_string(body, "type"));
        const auto saved = pieces->save(title, json_text::get_string(body, "text"), type);
        return Response::json({{"saved", saved.string()}});
    });

    routes.define("GET", "/api/sermons", [db, pieces](const Request&) { return Response::json(pieces->list()); });

    routes.define("GET", "/api/sermon", [db, pieces](const Request& request) {
        // A missing id becomes "", leaving the id rules behind read() to decide on it like any
        // other id.
        return Response::json(piece_answer(*pieces, request.query_param("id").value_or("")));
    });

    // A deleted piece goes to the trash beside it; the answer's `trash` names it there for the undo.
    routes.define("POST", "/api/sermon-delete", [db, pieces](const Request& request) {
        // The body is parsed outside piece_guarded(), so a malformed body is not mistaken for an
        // id error.
        const std::string id = json_text::get_string(_json(request), "id");
        return Response::json(piece_guarded([&] { return Json{{"ok", true}, {"trash", pieces->trash(id)}}; }));
    });

    routes.define("POST", "/api/sermon-restore", [db, pieces](const Request& request) {
        const Json body = _json(request);
        // Needs both the piece's id and the trash name that the delete route returned; a piece
        // already in the way is answered with 409.
        return Response::json(piece_guarded([&] {
            pieces->untrash(json_text::get_string(body, "id"), json_text::get_string(body, "trash"));
            return Json{{"ok", true}};
        }));
    });

    routes.define("GET", "/api/state", stored(Json{{"snapshot", nullptr}}, [db, pieces](const Request& request) {
                      auto snapshot = db->load_state(_user(request), request.query_param("area").value_or("sermon"));
                      // An area with nothing saved gives a null snapshot, the same shape as the
                      // answer without a store, so the window handles both alike.
                      return Json{{"snapshot", snapshot ? *snapshot : Json(nullptr)}};
                  }));

    // The body and the area are read before the guard: an unknown area is refused even without the store.
    routes.define("POST", "/api/state", [stored, db](const Request& request) {
        Json body = _json(request);
        Json snapshot = member(body, "snapshot");
        // A missing snapshot is stored as an empty object, and the lookup of "type" below then has
        // an object to search.
        if (snapshot.is_null())
            snapshot = Json::object();
        Json area = member(body, "area");
        // The area is taken from the body, else from the snapshot's type, else "sermon". A body of
        // {"snapshot": {"type": "study"}} therefore has "study" checked, and an empty "area"
        // string falls through in the same way.
        if (!is_given(area))
            area = member(snapshot, "type");
        if (!is_given(area))
            area = "sermon";
        const std::string checked = checked_area(area);
        // The guard is built and called within this one statement, so capturing the locals by
        // reference is sound; keeping the returned handler for later would leave them dangling.
        return stored(NOT_OK, [&](const Request& r) { return db->save_state(_user(r), checked, snapshot); })(request);
    });

    routes.define("GET", "/api/states", stored(Json::object(), [db, pieces](const Request& request) {
                      return db->list_states(_user(request));
                  }));

    routes.define("POST", "/api/project-archive", [stored, db](const Request& request) {
        Json area = member(_json(request), "area");
        // As with saving state, the area is checked before the guard is asked; a missing or empty
        // one means "sermon".
        const std::string checked = checked_area(is_given(area) ? area : Json("sermon"));
        return stored(NOT_OK, [&](const Request& r) { return db->archive_project(_user(r), checked); })(request);
    });

    routes.define("GET", "/api/projects", stored(Json::array(), [db, pieces](const Request& request) {
                      const auto area = request.query_param("area");
                      // An empty area means no filter, just like an absent one. The view points
                      // into the local optional, which lives until the call returns.
                      return db->list_projects(_user(request), area && !area->empty()
                                                                   ? std::optional<std::string_view>(*area)
                                                                   : std::nullopt);
                  }));

    routes.define("POST", "/api/project-restore", stored(NOT_OK, [db, pieces](const Request& request) {
                      auto restored = db->restore_project(_user(request), json_text::get_string(_json(request), "id"));
                      // An unknown project is a 404, while an absent store gives the guard's
                      // {"ok": false}; callers can tell the two apart.
                      if (!restored)
                          throw BadRequest(Json{{"error", "not found"}}, 404);
                      return *restored;
                  }));

    routes.define("POST", "/api/project-delete", stored(NOT_OK, [db, pieces](const Request& request) {
                      return db->delete_project(_user(request), json_text::get_string(_json(request), "id"));
                  }));

    routes.define("GET", "/api/history", [&app, db, pieces](const Request& request) {
#ifdef ORVANT_HAS_HISTORY
        if (app.has("history")) {
            // Failures in the history, such as while reading folders or searching, still produce
            // an empty result list with the error beside it, so the window always finds "results"
            // to show.
            try {
                const auto history = current_history(app.context().settings);
                Json folders = Json::array();
                for (const auto& f : history.folders())
                    folders.push_back(f.path.string());
                return Response::json(
                    {{"results", history.search(request.query_param("q").value_or(""))}, {"folders", folders}});
            } catch (const std::exception& e) {
                return Response::json({{"results", Json::array()}, {"error", e.what()}});
            }
        }
#endif
        (void)request;
        (void)app;
        return Response::json({{"results", Json::array()}});
    });

    routes.define("GET", "/api/series", stored(Json::array(), [db, pieces](const Request& request) {
                      return db->get_series(_user(request));
                  }));

    routes.define("POST", "/api/series", stored(NOT_OK, [db, pieces](const Request& request) {
                      // Accepts the series either under "series" or as the whole body.
                      return db->upsert_series(_user(request), body_or_member(_json(request), "series"));
                  }));

    routes.define("POST", "/api/series-delete", stored(NOT_OK, [db, pieces](const Request& request) {
                      return db->delete_series(_user(request), json_text::get_string(_json(request), "id"));
                  }));

    routes.define("GET", "/api/series-usage", stored(empty_usage(), [db, pieces](const Request& request) {
                      return db->series_usage(_user(request), request.query_param("id").value_or(""));
                  }));

    // Both the history and the series loader, asked per request (a test may leave either out).
    auto loader = [&app] { return app.has("series-loader") && app.has("history"); };

    routes.define("GET", "/api/sermon-library", [&app, loader, pieces](const Request& request) {
        // Tested before any work, so a missing component gives the fixed 500 answer and the saved
        // pieces are not listed for nothing.
        if (!loader())
            return Response::json(SERIES_LOADER_MISSING, 500);
#ifdef ORVANT_HAS_HISTORY
        Json entries;
        // Covers the gathering of entries from history and saved pieces; the filtering by "q",
        // with its limit of 400, happens after the try.
        try {
            entries = history::library_entries(current_history(app.context().settings), pieces->list(),
                                               settings::library_root(app.context().settings));
        } catch (const std::exception& e) {
            return Response::json({{"error", e.what()}}, 500);
        }
        return Response::json(history::entries_matching(entries, request.query_param("q").value_or(""), 400));
#else
        (void)request;
        return Response::json(SERIES_LOADER_MISSING, 500);
#endif
    });

    routes.define("POST", "/api/sermon-text", [&app, loader, pieces](const Request& request) {
        const std::string id = text::strip(json_text::get_string(_json(request), "id"));
        // The prefix chooses the source. "orv:abc" is the saved piece "abc", the four prefix
        // characters being dropped, and works without the series loader; "lib:" ids need it.
        if (id.starts_with("orv:")) {
            Json piece = piece_answer(*pieces, std::string_view(id).substr(4));
#ifdef ORVANT_HAS_HISTORY
            // References are an extra here: without the loader the piece is still returned, just
            // with no "refs" added.
            if (loader())
                piece = with_refs(std::move(piece));
#endif
            return Response::json(piece);
        }
        // "lib:" ids are the series loader's; no path ever comes from the window.
        if (!id.starts_with("lib:") || !loader())
            throw BadRequest(Json{{"error", "bad id"}});
#ifdef ORVANT_HAS_HISTORY
        const auto history = current_history(app.context().settings);
        // The whole id, "lib:" included, is resolved against the history built for this request,
        // so a document no longer found there gives 404.
        const auto document = history::resolve(history, id);
        if (!document)
            throw BadRequest(Json{{"error", "not found"}}, 404);
        Json sermon = history::sermon_of(history, *document);
        // sermon_of() can report a failure inside its result, which has to be turned into a status
        // here or it would go out as a normal answer.
        if (sermon.contains("error"))
            return Response::json(sermon, 500);
        return Response::json(sermon);
#else
        throw BadRequest(Json{{"error", "bad id"}});
#endif
    });

    routes.define("POST", "/api/series-upload", [&app, db, pieces](const Request& request) {
        if (!app.has("series-loader"))
            return Response::json(SERIES_LOADER_MISSING, 500);
#ifdef ORVANT_HAS_HISTORY
        // Decoded first and stripped second, so a name made only of encoded spaces ("%20%20") also
        // falls back to "sermon".
        std::string name = text::strip(http::url_decode(request.header("x-filename")));
        if (name.empty())
            name = "sermon";
        if (request.body.empty())
            throw BadRequest(Json{{"error", "no file received"}});
        Json result;
        try {
            result = history::extract_upload(name, request.body);
        } catch (const std::exception& e) {
            // The exception's detail goes to the log alone; the window gets a fixed message with
            // formats to try instead.
            log::error("orvant.desk", std::string("model call failed: ") + e.what());
            return Response::json({{"error", "that file could not be read - try a .docx, .pdf, .txt, or .md copy"}},
                                  500);
        }
        // An error inside the result means the extraction ran but refused the file, so it gets
        // 422, apart from the 500 for an exception.
        if (result.contains("error"))
            return Response::json(result, 422);
        return Response::json(result);
#else
        (void)request;
        return Response::json(SERIES_LOADER_MISSING, 500);
#endif
    });

    routes.define("POST", "/api/series-suggest", [&app, db, pieces](const Request& request) {
#ifdef ORVANT_HAS_DESK
        if (app.has("series-loader")) {
            const Json body = _json(request);
            // The caller is built from the deep header and the components present at this moment,
            // so it must be made per request and not captured when the route is defined.
            const desk::Caller caller = desk::caller_from(
                request.header("x-orvant-deep"), {app.has("provider client"), app.has("engine/resources seams")});
            desk::Reply reply = desk::series_suggest(caller, body);
            // The desk picks the status as well as the body, so its refusals pass through
            // unchanged.
            return Response::json(reply.json, reply.status);
        }
#endif
        (void)request;
        (void)app;
        // Reached when the desk is not built in or the loader is absent; "plans" is kept as an
        // empty list beside the error.
        return Response::json({{"plans", Json::array()}, {"error", "series loader unavailable"}}, 500);
    });

    routes.define("GET", "/api/illustrations", stored(Json::array(), [db, pieces](const Request& request) {
                      return db->search_illustrations(_user(request), request.query_param("q").value_or(""));
                  }));

    routes.define("POST", "/api/illustrations", stored(NOT_OK, [db, pieces](const Request& request) {
                      return db->upsert_illustration(_user(request), body_or_member(_json(request), "item"));
                  }));

    routes.define("POST", "/api/illustration-delete", stored(NOT_OK, [db, pieces](const Request& request) {
                      return db->delete_illustration(_user(request), json_text::get_string(_json(request), "id"));
                  }));

    routes.define("POST", "/api/illustration-usage", stored(NOT_OK, [db, pieces](const Request& request) {
                      Json body = _json(request);
                      // The whole body goes along with the id, so usage details sent beside the id
                      // reach the store without being picked out here.
                      return db->record_usage(_user(request), json_text::get_string(body, "id"), body);
                  }));
}

} // namespace orvant::service

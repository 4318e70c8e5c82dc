/*
 * Registers the vault export and the file ingest, both of which receive the library root as it was
 * read when the routes were defined. An upload has to pass the body limit first, then the
 * handler's checks of module, body and name, before the intake driver sees it. Refusals of an
 * upload share one shape, built by failure(), whichever stage turns it away.
 */
#include "service/routes/intake.h"

#include "core/http_client.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "intake/driver.h"
#include "intake/orvant_ingest.h"
#include "service/conventions.h"

#include <cstdio>

namespace orvant::service {

namespace {
namespace intake_routes {

// Sizes are shown in whole units of 1048576 bytes, so 157286400 bytes reads "upload is 150 MB".
// The 120 in the text is a literal separate from intake::MAX_UPLOAD_BYTES; a changed limit needs
// both edited.
std::string size_refusal(std::size_t bytes) {
    char message[96];
    std::snprintf(message, sizeof message, "upload is %.0f MB - the limit is 120 MB per file",
                  static_cast<double>(bytes) / 1048576.0);
    return message;
}

Json failure(std::string_view message) {
    return Json{{"ok", false}, {"error", message}};
}

} // namespace intake_routes
} // namespace

void define_intake_routes(RouteTable& routes, const App& app) {
    using namespace intake_routes;

    const std::filesystem::path library_root = settings::library_root(app.context().settings);
    // The ingest handler keeps this plain pointer, so the indexer must outlive the route table.
    intake::Indexer* indexer = &part_of(app.context().indexer, "indexer");
    routes.define("POST", "/api/export-vault", [library_root](const Request& request) {
        const Json body = _json(request);
        const Json title = member(body, "title");
        const Json type = member(body, "type");
        std::vector<intake::ExportPart> parts;
        for (const auto& part : json_text::get_array(body, "parts")) {
            if (!part.is_object())
                continue;
            parts.push_back({json_text::get_string(part, "name"), json_text::get_string(part, "body")});
        }
        // The defaults replace a title or type that is not a string; an empty string is passed on
        // as it is.
        return Response::json(intake::export_vault(library_root,
                                                   title.is_string() ? title.get<std::string>() : "ORVANT Export",
                                                   type.is_string() ? type.get<std::string>() : "export", parts));
    });

    // Uploads are held whole in memory, so nothing past the driver's own limit is read at all.
    routes.limit_body("POST", "/api/ingest",
                      RouteTable::BodyLimit{intake::MAX_UPLOAD_BYTES, [](std::size_t bytes) {
                                                return Response::json(failure(size_refusal(bytes)), 500);
                                            }});
    routes.define("POST", "/api/ingest", [&app, library_root, indexer](const Request& request) {
        if (!app.has("ingest"))
            return Response::json(failure("ingest module unavailable"), 500);
        // Thrown before the try block, so the catch below cannot turn this refusal into a 500.
        if (request.body.empty())
            throw BadRequest(failure("no file received"));
        std::string name = http::url_decode(request.header("x-filename"));
        if (text::strip(name).empty())
            name = "resource";
        // Case is ignored: "TRUE" sets the flag, while "on" or a missing parameter leaves it off.
        const std::string overwrite = text::lower(request.query_param("overwrite").value_or(""));
        try {
            return Response::json(intake::ingest(library_root, name, request.body, "local",
                                                 overwrite == "1" || overwrite == "true" || overwrite == "yes",
                                                 *indexer));
        } catch (const std::exception& e) {
            log::error("orvant", std::string("[orvant] ingest failed for \"") + name + "\": " + e.what());
            return Response::json(failure(e.what()), 500);
        }
    });
}

} // namespace orvant::service

/*
 * Turns JSON bodies into Word files, slide data and presentation files. The file routes build the
 * document in memory and answer its bytes with a Content-Disposition header. Making slides takes
 * more steps: the manuscript goes to the model, the reply is parsed into slides, scripture is
 * filled in, and the result is answered as JSON. The client sends those slides back when it wants
 * the file or the preview, so no slides are kept here between requests.
 */
#include "service/routes/export.h"

#include "core/clock.h"
#include "core/text.h"
#include "export/orvant_slides.h"
#include "export/presentation.h"
#include "export/word_export.h"
#include "service/conventions.h"

#ifdef ORVANT_HAS_DESK
#include "desk/failures.h"
#endif
#ifdef ORVANT_HAS_VERIFY
#include "verify/orvant_verify.h"
#endif

namespace orvant::service {

namespace {
namespace export_routes {

// A text member, stripped; the fallback when it is missing, not text or empty.
std::string stripped_or(const Json& body, std::string_view key, std::string_view fallback) {
    std::string value = json_text::get_string(body, key);
    return text::strip(value.empty() ? std::string(fallback) : value);
}

Response download(const exports::DocxDocument& document, std::string_view title) {
    // The bytes are moved into the response body, which is a std::string and can hold binary data;
    // the media type tells the client what they are.
    exports::DocxDownload file = exports::_docx_response(document, title);
    Response r = Response::text(std::move(file.bytes), std::string(exports::DOCX_MEDIA_TYPE));
    r.headers.emplace_back("Content-Disposition", std::move(file.content_disposition));
    return r;
}

// The look the window chose ("reading" unless it asked for "pulpit"), the writer's name and today.
exports::ExportOptions export_options(const Json& body, const clock::Clock& clock) {
    exports::ExportOptions options;
    // The name is stripped and lowercased before the lookup, so " Pulpit " is looked up as
    // "pulpit". A name the lookup does not know falls back to reading.
    options.layout = exports::docx_layout_named(text::lower(text::strip(json_text::get_string(body, "layout"))))
                         .value_or(exports::DocxLayout::reading);
    options.author = text::strip(json_text::get_string(body, "author"));
    // Today comes from the app's clock rather than straight from the system, so whoever supplies
    // that clock decides the date printed in the document.
    options.date = exports::long_date(clock.today_iso());
    return options;
}

std::vector<exports::PipelinePart> pipeline_parts(const Json& body) {
    std::vector<exports::PipelinePart> parts;
    // Parts keep the order in which the request lists them, and none is dropped here.
    for (const auto& part : json_text::get_array(body, "parts"))
        parts.push_back({json_text::get_string(part, "name"), json_text::get_string(part, "body")});
    return parts;
}

// The slides a request carries, each read as the model's are.
std::vector<exports::Slide> request_slides(const Json& body) {
    std::vector<exports::Slide> slides;
    for (const auto& element : json_text::get_array(body, "slides"))
        slides.push_back(exports::normalise_slide(element));
    return slides;
}

// Failures keep the "slides" member as an empty list, so a client can read it whether or not the
// call worked. The callers send this with the default status 200, which means the "error" member
// is what marks a failure.
Json no_slides(std::string error) {
    return {{"error", std::move(error)}, {"slides", Json::array()}};
}

// The manuscript's shortest length worth making slides of, in characters.
constexpr std::size_t MIN_SLIDES_MANUSCRIPT = 200;

exports::ScriptureLookup scripture_lookup(const Context& context, std::string_view translation) {
#ifdef ORVANT_HAS_VERIFY
    // Chapter text is available here for the KJV alone, in either letter case. The lambda holds
    // its own copy of the chapters pointer, not a reference to the context.
    if (text::lower(translation) == "kjv" && context.chapters)
        return [chapters = context.chapters](const std::string& reference) { return chapters->kjv_text(reference); };
#else
    (void)context, (void)translation;
#endif
    // An empty lookup, for other translations and for builds or contexts without chapters.
    return {};
}

} // namespace export_routes
} // namespace

void define_export_routes(RouteTable& routes, const App& app) {
    using namespace export_routes;

    routes.define("POST", "/api/export-docx", [&app](const Request& request) {
        const Json body = _json(request);
        const std::string title = stripped_or(body, "title", "Sermon");
        return download(exports::manuscript_document(title, json_text::get_string(body, "text"),
                                                     export_options(body, app.context().clock)),
                        title);
    });

    routes.define("POST", "/api/export-docx-all", [&app](const Request& request) {
        const Json body = _json(request);
        const std::string title = stripped_or(body, "title", "ORVANT \u2014 Full Pipeline");
        return download(
            exports::pipeline_document(title, pipeline_parts(body), export_options(body, app.context().clock)), title);
    });

    routes.define("POST", "/api/slides", [&app](const Request& request) {
#ifdef ORVANT_HAS_DESK
        // Checked on each request and before the body is read, so a missing component is reported
        // even when the body is bad.
        if (!app.has("slides"))
            return Response::json(no_slides("slides module unavailable"));
        const Json body = _json(request);
        const std::string title = stripped_or(body, "title", "Sermon");
        const std::string manuscript = text::strip(json_text::get_string(body, "text"));
        const std::string translation = stripped_or(body, "translation", "KJV");
        // The length is taken after stripping, so 150 characters padded with 100 spaces count as
        // 150 and are turned down; exactly 200 pass. Testing here spares a model call for a text
        // too short to use.
        if (text::length(manuscript) < MIN_SLIDES_MANUSCRIPT)
            return Response::json(no_slides("Write a draft first."));
        std::string reply;
        // This try covers the model call alone. Parsing has its own below because the two failures
        // are told differently: a model error is logged and replaced by a friendly sentence, while
        // a parsing error's message is shown as it is.
        try {
            const desk::Caller caller = desk::caller_from(
                request.header("x-orvant-deep"), {app.has("provider client"), app.has("engine/resources seams")});
            reply = desk::_complete(exports::build_slides_prompt(title, manuscript, translation), std::nullopt,
                                    desk::_use_api(caller));
        } catch (...) {
            // The model's own error text stays in the log; the user gets the calm sentence.
            const std::exception_ptr error = std::current_exception();
            desk::_log_desk_failure(error);
            return Response::json(no_slides(desk::_friendly_failure(error).value("error", desk::DESK_BUSY_MSG)));
        }
        try {
            std::vector<exports::Slide> slides = exports::parse_slides(reply);
            // Scripture must be filled in before the three forms below are made, since all of them
            // are rendered from this same list.
            exports::fill_scripture(slides, scripture_lookup(app.context(), translation));
            return Response::json({{"slides", exports::to_json(slides)},
                                   {"propresenter", exports::to_propresenter_text(slides)},
                                   {"outline", exports::to_plain_outline(slides)}});
        } catch (const std::exception& e) {
            return Response::json(no_slides(e.what()));
        }
#else
        (void)app, (void)request;
        return Response::json(no_slides("slides module unavailable"));
#endif
    });

    // The slides that /api/slides answered, as a presentation file.
    routes.define("POST", "/api/slides-pptx", [](const Request& request) {
        const Json body = _json(request);
        const std::string title = stripped_or(body, "title", "Sermon");
        // The preview route calls deck_pages with the same title and slides; a change to the
        // paging made in just one of the two would make the preview differ from the file.
        Response r = Response::text(exports::pptx_presentation(title, exports::deck_pages(title, request_slides(body))),
                                    std::string(exports::PPTX_MEDIA_TYPE));
        r.headers.emplace_back("Content-Disposition", exports::content_disposition(title, ".pptx"));
        return r;
    });

    // The same slides as the presentation file shows them, for a preview with the same breaks.
    routes.define("POST", "/api/slides-pages", [](const Request& request) {
        const Json body = _json(request);
        const std::string title = stripped_or(body, "title", "Sermon");
        return Response::json({{"slides", exports::to_json(exports::deck_pages(title, request_slides(body)))}});
    });
}

} // namespace orvant::service

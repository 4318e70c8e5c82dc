#include "service/routes/frame.h"

#include "core/error.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "service/conventions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace orvant::service {

namespace fs = std::filesystem;

namespace {

const char* NO_CACHE = "no-store, must-revalidate";

// An unreadable file comes back as a 404, which the callers look at: page_or_index turns it into
// an error and the pulpit route into its own message.
Response html_page(const fs::path& file) {
    auto body = files::read_text(file);
    if (!body)
        return Response::not_found();
    Response r = Response::text(std::move(*body), "text/html; charset=utf-8");
    r.headers.emplace_back("Cache-Control", NO_CACHE);
    return r;
}

// index.html is the page every page route falls back to; without it the route fails (500).
Response page_or_index(const fs::path& dir, const char* name) {
    fs::path chosen = dir / name;
    if (!fs::is_regular_file(chosen))
        chosen = dir / "index.html";
    if (!fs::is_regular_file(chosen))
        throw OrvantError("the main page \"" + chosen.string() + "\" is missing");
    // The file can still disappear or prove unreadable after the check above, so the status is
    // tested again.
    Response r = html_page(chosen);
    if (r.status != 200)
        throw OrvantError("could not read \"" + chosen.string() + "\"");
    return r;
}

// A name the file system cannot hold (a component over 255 bytes) is simply not there.
bool is_file(const fs::path& file) {
    // The error_code overload returns false where the plain one would throw, so an impossible name
    // ends as a 404 and not as a server error.
    std::error_code ec;
    return fs::is_regular_file(file, ec);
}

Response file_or_404(const fs::path& file, const char* content_type) {
    if (!is_file(file))
        return Response::not_found();
    // Reading can fail even though the file was there a moment ago; that is a 404 as well.
    auto bytes = files::read_bytes(file);
    if (!bytes)
        return Response::not_found();
    return Response::text(std::move(*bytes), content_type);
}

// The page is given back the Host it was asked by, so only a name and a port of digits are taken.
bool port_is_digits(std::string_view host) {
    // The bracket matters for IPv6 hosts. In "[::1]" the last colon lies inside the brackets, so
    // there is no port and the answer is true; in "[::1]:80" the port is "80". A bare "localhost"
    // passes, while "localhost:" fails on its empty port and "localhost:80a" on the letter.
    std::size_t close = host.rfind(']');
    std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close))
        return true;
    std::string_view port = host.substr(colon + 1);
    return !port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_phone(const Request& request) {
    std::string ua = text::lower(request.header("user-agent"));
    // Has to come first: an iPad's user agent can contain "mobile", which would match below and
    // give a tablet the phone page.
    if (ua.find("ipad") != std::string::npos)
        return false;
    for (const char* word : {"android", "iphone", "ipod", "mobile"})
        if (ua.find(word) != std::string::npos)
            return true;
    return false;
}

// The extension is compared in lower case, so "APP.JS" counts as a script. An unlisted type goes
// out as plain bytes, so a new kind of asset that browsers must recognise needs its own case here.
const char* static_content_type(const fs::path& file) {
    std::string ext = text::lower(file.extension().string());
    if (ext == ".js")
        return "application/javascript";
    if (ext == ".css")
        return "text/css";
    if (ext == ".woff2")
        return "font/woff2";
    if (ext == ".woff")
        return "font/woff";
    return "application/octet-stream";
}

// The encodings a request accepts, from its Accept-Encoding ("br;q=1.0, gzip" and the like); an
// encoding given q=0 is refused.
bool accepts(const Request& request, std::string_view encoding) {
    for (const auto& item : text::split(text::lower(request.header("accept-encoding")), ",")) {
        const auto parts = text::split(item, ";");
        if (text::strip(parts[0]) != encoding)
            continue;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const std::string p = text::strip(parts[i]);
            if (p.starts_with("q=") && std::strtod(p.c_str() + 2, nullptr) <= 0.0)
                return false;
        }
        return true;
    }
    return false;
}

// A static file as the browser asked for it: the build's brotli or gzip copy when accepted (and not
// older than the file, so an edited file is never shadowed by a stale copy), an ETag
// from the file's size and time (a reload that still has it is answered 304), and no-cache, so that
// every load asks again and an updated program is never served from a stale cache.
Response static_file(const Request& request, const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    const auto time = fs::last_write_time(file, ec);
    if (ec)
        return Response::not_found();
    std::string suffix, encoding;
    for (const auto& [ext, name] : {std::pair{".br", "br"}, {".gz", "gzip"}}) {
        if (!accepts(request, name))
            continue;
        fs::path packed = file;
        packed += ext;
        std::error_code packed_ec;
        if (fs::last_write_time(packed, packed_ec) >= time && !packed_ec) {
            suffix = ext;
            encoding = name;
            break;
        }
    }
    char tag[96];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx%s\"", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(time.time_since_epoch().count()), suffix.c_str());
    auto finish = [&](Response r) {
        r.headers.emplace_back("ETag", tag);
        r.headers.emplace_back("Cache-Control", "no-cache");
        r.headers.emplace_back("Vary", "Accept-Encoding");
        return r;
    };
    for (const auto& given : text::split(request.header("if-none-match"), ","))
        if (const std::string t = text::strip(given); t == tag || t == "*" || t == std::string("W/") + tag)
            return finish(Response::text("", static_content_type(file), 304));
    fs::path chosen = file;
    chosen += suffix;
    Response r = file_or_404(chosen, static_content_type(file));
    if (r.status != 200)
        return r;
    if (!encoding.empty())
        r.headers.emplace_back("Content-Encoding", encoding);
    return finish(std::move(r));
}

// A missing, unreadable or unparsable file gives an empty object, but valid JSON of another kind,
// such as a list, is returned as it is. The caller has to check for an object.
Json read_prefs(const fs::path& file) {
    auto content = files::read_text(file);
    if (!content)
        return Json::object();
    return json_text::parse(*content).value_or(Json::object());
}

} // namespace

void define_frame_routes(RouteTable& routes, const App& app) {
    const fs::path dir = app.program_dir();

    routes.define("GET", "/api/me", [](const Request&) {
        Json areas = Json::array();
        std::vector<std::string> sorted = ALLOWED_AREAS;
        std::sort(sorted.begin(), sorted.end());
        for (const auto& a : sorted)
            areas.push_back(a);
        return Response::json(Json{{"user", "local"}, {"areas", areas}});
    });

    // No usage recorder in this system: answer at once, the body is not read.
    routes.define("POST", "/api/telemetry", [](const Request&) { return Response::json(Json{{"ok", false}}); });

    routes.define("GET", "/", [dir](const Request& request) {
        bool forced = request.query_param("m") == std::optional<std::string>("1");
        bool desktop = request.query_param("desktop") == std::optional<std::string>("1");
        bool mobile = forced || (is_phone(request) && !desktop);
        return page_or_index(dir, mobile ? "mobile.html" : "index.html");
    });
    routes.define("GET", "/m", [dir](const Request&) { return page_or_index(dir, "mobile.html"); });

    routes.define("GET", "/favicon.ico", [dir](const Request&) {
        if (is_file(dir / "orvant.ico"))
            return file_or_404(dir / "orvant.ico", "image/x-icon");
        return file_or_404(dir / "orvant-mark.png", "image/png");
    });
    routes.define("GET", "/tour.js", [dir](const Request&) {
        Response r = file_or_404(dir / "tour.js", "application/javascript");
        if (r.status == 200)
            r.headers.emplace_back("Cache-Control", "no-store");
        return r;
    });

    // Only the last component of the name counts, so nothing outside the program folder is reachable.
    for (auto kind : {std::pair{".png", "image/png"}, {".wav", "audio/wav"}, {".mp3", "audio/mpeg"}}) {
        const char* ext = kind.first;
        const char* type = kind.second;
        routes.define("GET", std::string("/{fname}") + ext, [dir, ext, type](const Request& request) {
            std::string name = files::last_component(request.path_params.at(0));
            if (name.empty() || name == "." || name == "..")
                return Response::not_found();
            return file_or_404(dir / (name + ext), type);
        });
    }

    routes.define("GET", "/static/{path:path}", [dir](const Request& request) {
        auto file = files::join_inside(dir / "static", request.path_params.at(0));
        if (!file || !is_file(*file))
            return Response::not_found();
        return static_file(request, *file);
    });

    auto splash = [dir](const Request& request) {
        auto page = files::read_text(dir / "splash.html");
        if (!page)
            return Response::not_found();
        std::string host = request.has_header("host") ? request.header("host") : "";
        if (host.empty())
            host = "localhost:7878";
        host = text::strip(host);
        if (!port_is_digits(host))
            host = "localhost:7878";
        Response r = Response::text(text::replace_all(*page, "localhost:7878", host), "text/html; charset=utf-8");
        r.headers.emplace_back("Cache-Control", NO_CACHE);
        return r;
    };
    routes.define("GET", "/splash", splash);
    routes.define("GET", "/splash.html", splash);

    auto pulpit = [dir](const Request&) {
        Response r = html_page(dir / "pulpit.html");
        if (r.status == 404)
            return Response::text("pulpit view not installed", "text/plain; charset=utf-8", 404);
        return r;
    };
    routes.define("GET", "/pulpit", pulpit);
    routes.define("GET", "/pulpit.html", pulpit);

    // The path is fixed when the service loads.
    const fs::path prefs_file = paths::data_dir() / "prefs.json";
    routes.define("GET", "/api/prefs", [prefs_file](const Request&) {
        auto content = files::read_text(prefs_file);
        Json value = content ? json_text::parse(*content).value_or(Json::object()) : Json::object();
        return Response::json(value);
    });
    routes.define("POST", "/api/prefs", [prefs_file](const Request& request) {
        Json body = _json(request);
        if (!body.is_object())
            throw OrvantError("preferences must be a JSON object");
        // One merge at a time: two saves would otherwise lose each other's keys, and share the
        // replace's temporary file.
        static std::mutex prefs_lock;
        std::lock_guard guard(prefs_lock);
        Json current = read_prefs(prefs_file);
        if (!current.is_object())
            current = Json::object();
        for (auto it = body.begin(); it != body.end(); ++it)
            current[it.key()] = it.value();
        try {
            files::write_atomic(prefs_file, json_text::store(current));
        } catch (const std::exception& e) {
            return Response::json(Json{{"ok", false}, {"error", e.what()}});
        }
        return Response::json(Json{{"ok", true}});
    });
}

} // namespace orvant::service

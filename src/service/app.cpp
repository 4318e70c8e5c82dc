#include "service/app.h"

#include "core/files.h"
#include "core/log.h"
#include "core/net.h"
#include "core/text.h"
#include "service/http_server.h"
#include "service/routes_all.h"

#ifdef ORVANT_HAS_MODELS
#include "models/deep.h"
#endif

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace orvant::service {

namespace {

// Every route in registration order. Patterns: "{name}" is one path segment, "{name:path}" the rest.
struct RouteSpec {
    const char* method;
    const char* path;
};

constexpr RouteSpec ROUTE_ORDER[] = {
    {"GET", "/"},
    {"GET", "/m"},
    {"GET", "/favicon.ico"},
    {"GET", "/tour.js"},
    {"GET", "/{fname}.png"},
    {"GET", "/{fname}.wav"},
    {"GET", "/{fname}.mp3"},
    {"GET", "/static/{path:path}"},
    {"GET", "/splash"},
    {"GET", "/splash.html"},
    {"GET", "/api/update-check"},
    {"POST", "/api/update-apply"},
    {"GET", "/api/library"},
    {"GET", "/api/commentaries"},
    {"GET", "/api/prefs"},
    {"POST", "/api/prefs"},
    {"GET", "/api/preflight"},
    {"POST", "/api/annotate"},
    {"GET", "/api/socratic/questions"},
    {"POST", "/api/socratic/validate"},
    {"POST", "/api/socratic/followups"},
    {"GET", "/api/provider"},
    {"POST", "/api/provider"},
    {"POST", "/api/generate"},
    {"POST", "/api/continue"},
    {"POST", "/api/outline"},
    {"POST", "/api/deepthink"},
    {"POST", "/api/angles"},
    {"POST", "/api/suggest"},
    {"POST", "/api/parse-brief"},
    {"POST", "/api/research-raw"},
    {"POST", "/api/research"},
    {"POST", "/api/ask"},
    {"POST", "/api/export-vault"},
    {"POST", "/api/ingest"},
    {"POST", "/api/ingest-url"},
    {"POST", "/api/refine"},
    {"POST", "/api/telemetry"},
    {"POST", "/api/save"},
    {"GET", "/api/sermons"},
    {"GET", "/api/sermon"},
    {"POST", "/api/export-docx"},
    {"POST", "/api/export-docx-all"},
    {"GET", "/pulpit"},
    {"GET", "/pulpit.html"},
    {"GET", "/api/me"},
    {"GET", "/api/state"},
    {"POST", "/api/state"},
    {"GET", "/api/states"},
    {"POST", "/api/verify-scripture"},
    {"POST", "/api/verify-citations"},
    {"POST", "/api/critique"},
    {"GET", "/api/history"},
    {"GET", "/api/series"},
    {"POST", "/api/series"},
    {"POST", "/api/series-delete"},
    {"GET", "/api/series-usage"},
    {"GET", "/api/sermon-library"},
    {"POST", "/api/sermon-text"},
    {"POST", "/api/series-upload"},
    {"POST", "/api/series-suggest"},
    {"GET", "/api/illustrations"},
    {"POST", "/api/illustrations"},
    {"POST", "/api/illustration-delete"},
    {"POST", "/api/illustration-usage"},
    {"POST", "/api/slides"},
    {"POST", "/api/merge-points"},
};

// A path pattern split at its one parameter.
struct PathPattern {
    std::string prefix;
    std::string suffix;
    bool has_param = false;
    bool rest_of_path = false;

    explicit PathPattern(std::string_view entry) {
        std::size_t open = entry.find('{');
        if (open == std::string_view::npos) {
            prefix = entry;
            return;
        }
        std::size_t close = entry.find('}', open);
        has_param = true;
        std::string_view name = entry.substr(open + 1, close - open - 1);
        rest_of_path = name.ends_with(":path");
        prefix = entry.substr(0, open);
        suffix = entry.substr(close + 1);
    }

    bool match(std::string_view path, std::vector<std::string>& params) const {
        if (!has_param)
            return path == prefix;
        if (path.size() < prefix.size() + suffix.size() || !path.starts_with(prefix) || !path.ends_with(suffix))
            return false;
        std::string_view middle = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
        if (!rest_of_path && (middle.empty() || middle.find('/') != std::string_view::npos))
            return false;
        params.assign(1, std::string(middle));
        return true;
    }
};

struct Route {
    std::string method;
    PathPattern pattern;
    Handler handler;
};

// Components a build of this system never contains; their lines print at every start.
const std::set<std::string, std::less<>> NOT_PART_OF_SYSTEM = {
    "fleet (distributed_local)", "telemetry", "gold", "critique", "history", "series-loader"};

// Components of this system that this build does not contain (their libraries are not linked).
const std::set<std::string, std::less<>> NOT_BUILT = {
#ifndef ORVANT_HAS_STORE
    "store",
#endif
#ifndef ORVANT_HAS_VERIFY
    "verify",
#endif
#ifndef ORVANT_HAS_EXPORT
    "slides",
#endif
#ifndef ORVANT_HAS_INTAKE
    "ingest",
    "fetch",
#endif
#ifndef ORVANT_HAS_MODELS
    "provider client",
#endif
#if !defined(ORVANT_HAS_MODELS) || !defined(ORVANT_HAS_STUDY_LIBRARY)
    "engine/resources seams",
#endif
#ifndef ORVANT_HAS_UPDATER
    "updater client",
#endif
};

std::string host_without_port(std::string_view host) {
    host = std::string_view(host);
    if (host.starts_with("[")) {
        std::size_t close = host.find(']');
        return std::string(host.substr(1, close == std::string_view::npos ? host.size() - 1 : close - 1));
    }
    std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(':') == colon)
        host = host.substr(0, colon);
    return std::string(host);
}

const Json FORBIDDEN = Json{{"error", "forbidden"}};

// Keeps other sites out of a loopback service that any page in the user's browser can reach:
// a foreign Host (DNS rebinding) and a cross-site POST are refused. Requests without an Origin
// (the window itself, command-line clients) pass.
std::optional<Response> guard(const Request& request) {
    std::string host_header = text::strip(request.header("host"));
    if (!host_header.empty()) {
        std::string host = text::lower(host_without_port(host_header));
        if (host != "localhost" && !net::is_ip_literal(host))
            return Response::json(FORBIDDEN, 403);
    }
    if (request.method == "POST") {
        if (text::lower(request.header("sec-fetch-site")) == "cross-site")
            return Response::json(FORBIDDEN, 403);
        if (request.has_header("origin")) {
            std::string origin = text::lower(text::strip(request.header("origin")));
            std::string own = "http://" + text::lower(host_header);
            if (host_header.empty() || origin != own)
                return Response::json(FORBIDDEN, 403);
        }
    }
    return std::nullopt;
}

} // namespace

struct App::Impl {
    std::vector<Route> routes;
    std::unique_ptr<HttpServer> server;
    std::atomic<bool> quiet_log{true};
};

void RouteTable::define(std::string method, std::string path, Handler handler) {
    m_handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

const Handler* RouteTable::find(std::string_view method, std::string_view path) const {
    auto it = m_handlers.find(std::pair<std::string, std::string>(method, path));
    return it == m_handlers.end() ? nullptr : &it->second;
}

App::App(Options options) : m_options(std::move(options)), m_impl(std::make_unique<Impl>()) {
    if (m_options.program_dir.empty())
        m_options.program_dir = files::executable_dir();

#ifdef ORVANT_HAS_MODELS
    // The always-present modules come first; a bad setting there stops the service from starting.
    models::settings();
#endif

    for (const auto& label : COMPONENT_LABELS) {
        std::string reason;
        if (NOT_PART_OF_SYSTEM.contains(label))
            reason = "not part of this system";
        else if (m_options.without.contains(label))
            reason = "left out of this run";
        else if (NOT_BUILT.contains(label))
            reason = "not included in this build";
        if (!reason.empty()) {
            m_absent.emplace(label, reason);
            log::print("[orvant] " + label + " unavailable: " + reason);
        }
    }

    define_all_routes(m_routes, *this);
    if (m_options.extra_routes)
        m_options.extra_routes(m_routes);
    for (const auto& entry : ROUTE_ORDER) {
        if (const Handler* handler = m_routes.find(entry.method, entry.path))
            m_impl->routes.push_back(Route{entry.method, PathPattern(entry.path), *handler});
    }
    for (const auto& [method, path] : m_options.extra_paths) {
        if (const Handler* handler = m_routes.find(method, path))
            m_impl->routes.push_back(Route{method, PathPattern(path), *handler});
    }
}

App::~App() {
    stop();
}

bool App::has(std::string_view label) const {
    return m_absent.find(label) == m_absent.end();
}

Response App::handle(Request request) const {
    if (auto refused = guard(request))
        return *refused;
    for (const auto& route : m_impl->routes) {
        if (route.method != request.method)
            continue;
        if (!route.pattern.match(request.path, request.path_params))
            continue;
        try {
            return route.handler(request);
        } catch (const BodyTooLarge&) {
            return Response::json(Json{{"detail", "request body too large"}}, 413);
        } catch (const std::exception& e) {
            log::error("orvant", "[orvant] " + request.method + " " + request.path + " failed: " + e.what());
            return Response::internal_error();
        } catch (...) {
            log::error("orvant", "[orvant] " + request.method + " " + request.path + " failed");
            return Response::internal_error();
        }
    }
    return Response::json(Json{{"detail", "Not Found"}}, 404);
}

namespace {
constexpr std::size_t WORKERS = 128;
// Uploads are larger than JSON bodies; the intake driver gives the size message past its own limit.
constexpr std::size_t MAX_TRANSPORT_BODY = 256u * 1024u * 1024u;
} // namespace

int App::bind(const std::string& host, int port) {
    if (!m_impl->server) {
        m_impl->server = std::make_unique<HttpServer>([this](Request r) { return handle(std::move(r)); }, WORKERS,
                                                      MAX_TRANSPORT_BODY);
    }
    m_impl->server->set_request_log(
        [impl = m_impl.get()](const std::string& method, const std::string& path, int status) {
            // At warning level only failed requests are written.
            if (!impl->quiet_log || status >= 500)
                log::print("[orvant] " + method + " " + path + " " + std::to_string(status));
        });
    return m_impl->server->bind(host, port);
}

bool App::serve() {
    return m_impl->server && m_impl->server->serve();
}

bool App::listen(const std::string& host, int port) {
    return bind(host, port) >= 0 && serve();
}

void App::stop() {
    if (m_impl && m_impl->server)
        m_impl->server->stop();
}

void App::start_background_tasks() {
    for (const auto& task : m_routes.start_tasks()) {
        std::thread([task] {
            try {
                task();
            } catch (const std::exception& e) {
                log::error("orvant", std::string("[orvant] start-up task failed: ") + e.what());
            }
        }).detach();
    }
}

void App::set_quiet_request_log(bool quiet) {
    m_impl->quiet_log = quiet;
}

} // namespace orvant::service

/*
 * Turns a table of components into a running HTTP service. The constructor settles which
 * components are absent, lets the rows define routes, then splits those into patterns that are
 * tried in order. bind() creates the server and gives it two callbacks: screen() judges a request
 * by its head, and handle() finds the route and answers. Both begin with guard(), so a request
 * given straight to handle() meets the same refusals. bind() must come before serve(), and the
 * destructor stops the server before it joins the start tasks' threads.
 */
#include "service/app.h"

#include "core/error.h"
#include "core/files.h"
#include "core/log.h"
#include "core/net.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "service/conventions.h"
#include "service/http_server.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace orvant::service {

namespace {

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
        // In "/{fname}.png" the braces sit at 1 and 7, so the name is substr(2, 5) = "fname", the
        // prefix "/" and the suffix ".png". The name serves only to detect ":path" and is not
        // kept; text after the first closing brace is literal.
        std::string_view name = entry.substr(open + 1, close - open - 1);
        rest_of_path = name.ends_with(":path");
        prefix = entry.substr(0, open);
        suffix = entry.substr(close + 1);
    }

    bool match(std::string_view path, std::vector<std::string>& params) const {
        if (!has_param)
            return path == prefix;
        // The length test keeps prefix and suffix from sharing characters: with prefix "/ab" and
        // suffix "b", the path "/ab" passes both other tests, and the subtraction below would wrap
        // round.
        if (path.size() < prefix.size() + suffix.size() || !path.starts_with(prefix) || !path.ends_with(suffix))
            return false;
        std::string_view middle = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
        // For "/{fname}.png", the path "/logo.png" gives "logo", while "/.png" (empty) and
        // "/a/b.png" (a slash) do not match. A ":path" parameter accepts both.
        if (!rest_of_path && (middle.empty() || middle.find('/') != std::string_view::npos))
            return false;
        // Written only on a match, so patterns that handle() tried in vain leave nothing in the
        // request.
        params.assign(1, std::string(middle));
        return true;
    }
};

struct Route {
    std::string method;
    PathPattern pattern;
    Handler handler;
};

// Takes "[::1]:8080" to "::1" and "localhost:8080" to "localhost". A colon marks a port only when
// it is the only one, so a bare "::1" stays whole.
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

// Headers judged by their value: with two of one, a check could read one and the code behind it
// the other.
constexpr std::string_view SINGLE_HEADERS[] = {"host", "origin", "content-length"};

// Keeps other sites out of a loopback service that any page in the user's browser can reach:
// a foreign Host (DNS rebinding) and a cross-site POST (or another request that starts work, `starts_work`)
// are refused. Requests without an Origin (the window itself, command-line clients) pass.
std::optional<Response> guard(const Request& request, bool starts_work) {
    for (std::string_view name : SINGLE_HEADERS) {
        auto count = std::count_if(request.headers.begin(), request.headers.end(),
                                   [&](const auto& h) { return h.first == name; });
        if (count > 1)
            return Response::json(Json{{"detail", "more than one " + std::string(name) + " header"}}, 400);
    }
    std::string host_header = text::strip(request.header("host"));
    if (!host_header.empty()) {
        std::string host = text::lower(host_without_port(host_header));
        // Rebinding works through a DNS name that the foreign site controls, so literal addresses
        // pass and localhost is the one name accepted.
        if (host != "localhost" && !net::is_ip_literal(host))
            return Response::json(FORBIDDEN, 403);
    }
    if (request.method == "POST" || starts_work) {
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
    // The start tasks' threads, joined when the service goes: none outlives what it was given.
    std::vector<std::thread> start_threads;
};

void RouteTable::define(std::string method, std::string path, Handler handler) {
    if (!handler)
        throw OrvantError("route " + method + " " + path + " has no handler");
    // Only an identical spelling counts as a duplicate: "/{a}" and "/{b}" can both be defined, and
    // the earlier one then answers.
    if (find(method, path))
        throw OrvantError("route " + method + " " + path + " is defined twice");
    m_entries.push_back(Entry{std::move(method), std::move(path), std::move(handler)});
}

// The path is later compared with the request's path as plain text, not as a pattern; the same
// holds for limit_body().
void RouteTable::refuse_cross_site(std::string method, std::string path) {
    m_cross_site_refused.emplace(std::move(method), std::move(path));
}

bool RouteTable::cross_site_refused(std::string_view method, std::string_view path) const {
    return m_cross_site_refused.contains(std::pair<std::string, std::string>(method, path));
}

void RouteTable::limit_body(std::string method, std::string path, BodyLimit limit) {
    m_limits[{std::move(method), std::move(path)}] = std::move(limit);
}

// Looks up the table's spelling, not a request's path. The pointer goes into m_entries, so a later
// define() can leave it dangling.
const Handler* RouteTable::find(std::string_view method, std::string_view path) const {
    for (const auto& entry : m_entries)
        if (entry.method == method && entry.path == path)
            return &entry.handler;
    return nullptr;
}

App::App(std::vector<Component> components, Options options)
    : App(System{std::make_shared<const Context>(), std::move(components)}, std::move(options)) {}

App::App(System system, Options options)
    : m_options(std::move(options)),
      m_context(system.context ? std::move(system.context) : std::make_shared<const Context>()),
      m_impl(std::make_unique<Impl>()) {
    const std::vector<Component>& components = system.components;
    if (m_options.program_dir.empty())
        m_options.program_dir = files::executable_dir();

    for (const auto& row : components) {
        m_labels.insert(row.label);
        std::string reason;
        if (row.availability == Availability::always)
            continue;
        // The order of these tests decides the reason printed: a row that is not_built and also
        // listed in `without` reads "left out of this run". A built row that is not listed keeps
        // an empty reason and counts as present.
        if (row.availability == Availability::not_part_of_system)
            reason = "not part of this system";
        else if (m_options.without.contains(row.label))
            reason = "left out of this run";
        else if (row.availability == Availability::not_built)
            reason = "not included in this build";
        if (!reason.empty()) {
            m_absent.emplace(row.label, reason);
            log::print("[orvant] " + row.label + " unavailable: " + reason);
        }
    }

    // A separate pass, because define_routes may ask has() about a row further down, whose absence
    // must already be recorded.
    for (const auto& row : components)
        if (row.define_routes)
            row.define_routes(m_routes, *this);
    if (m_options.extra_routes)
        m_options.extra_routes(m_routes);
    // Patterns are split once, here; a route added to m_routes afterwards would not be served.
    for (const auto& entry : m_routes.entries())
        m_impl->routes.push_back(Route{entry.method, PathPattern(entry.path), entry.handler});
}

App::~App() {
    stop();
    // Destroying a std::thread that is still joinable ends the process, so each is joined, which
    // waits until its task returns.
    for (auto& thread : m_impl->start_threads)
        if (thread.joinable())
            thread.join();
}

bool App::has(std::string_view label) const {
    // A label the table never named is a misspelling, not an absent component.
    if (m_labels.find(label) == m_labels.end())
        throw OrvantError("no component is labelled \"" + std::string(label) + "\"");
    return m_absent.find(label) == m_absent.end();
}

Response App::handle(Request request) const {
    if (auto refused = guard(request, m_routes.cross_site_refused(request.method, request.path)))
        return *refused;
    for (const auto& route : m_impl->routes) {
        if (route.method != request.method)
            continue;
        if (!route.pattern.match(request.path, request.path_params))
            continue;
        // The clauses are tried in order, so a BadRequest keeps its own answer and status. For
        // other exceptions the text goes to the log only and the client gets a plain 500. A
        // stream's producer runs after this return, outside the try.
        try {
            return route.handler(request);
        } catch (const BadRequest& e) {
            return Response::json(e.answer(), e.status());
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

HeadVerdict App::screen(const Request& head) const {
    if (auto refused = guard(head, m_routes.cross_site_refused(head.method, head.path)))
        return HeadVerdict{std::move(*refused), 0, {}};
    const auto& limits = m_routes.body_limits();
    auto limit = limits.find(std::pair<std::string, std::string>(head.method, head.path));
    if (limit != limits.end())
        return HeadVerdict{std::nullopt, limit->second.max_bytes, limit->second.refuse};
    // Read by _json: the bytes, then the value parsed from them.
    return HeadVerdict{std::nullopt, MAX_BODY_BYTES, {}, 2};
}

namespace {
constexpr std::size_t WORKERS = 128;
// Uploads are larger than JSON bodies; the intake driver gives the size message past its own limit.
constexpr std::size_t MAX_TRANSPORT_BODY = 256u * 1024u * 1024u;
} // namespace

int App::bind(const std::string& host, int port) {
    // A second bind() keeps the first server and its limits, and skips the clean-up, since writers
    // may be at work by then.
    if (!m_impl->server) {
        // What writers killed mid-write left behind, before anything is written again: the data
        // folder's own files, the user records below it, and the library's manifest.
        files::remove_leftover_temps(paths::data_dir(), false);
        files::remove_leftover_temps(paths::data_dir() / "keys", false);
        files::remove_leftover_temps(paths::data_dir() / "users_data", true);
        files::remove_leftover_temps(settings::library_root(m_context->settings), false);
        TransportLimits limits;
        limits.workers = WORKERS;
        limits.max_body_bytes = MAX_TRANSPORT_BODY;
        limits.max_total_body_bytes = settings::body_budget_bytes(m_context->settings);
        m_impl->server = std::make_unique<HttpServer>([this](Request r) { return handle(std::move(r)); }, limits);
    }
    m_impl->server->set_screen([this](const Request& head) { return screen(head); });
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
        // Each thread holds its own copy of the task. An exception leaving a thread's function
        // would end the process, so a std::exception is logged here and the service goes on.
        m_impl->start_threads.emplace_back([task] {
            try {
                task();
            } catch (const std::exception& e) {
                log::error("orvant", std::string("[orvant] start-up task failed: ") + e.what());
            }
        });
    }
}

void App::set_quiet_request_log(bool quiet) {
    // The flag is atomic, so it can change while the server is answering requests.
    m_impl->quiet_log = quiet;
}

} // namespace orvant::service

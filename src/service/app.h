#pragma once

// The frame: component loading and the route table (the shared request conventions are in
// service/conventions.h).

#include "core/json_text.h"
#include "service/context.h"
#include "service/http_server.h"
#include "service/http_types.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::service {

// ---- route table and components ------------------------------------------------------------------

// Defines handlers by method and path, kept in the order of definition: the first route that matches
// a request answers it. The path is the table's spelling ("/api/me", "/{fname}.png"; "{name}" is one
// path segment, "{name:path}" the rest). A path defined twice, or a route without a handler, throws.
class RouteTable {
public:
    struct Entry {
        std::string method;
        std::string path;
        Handler handler;
    };

    void define(std::string method, std::string path, Handler handler);
    const Handler* find(std::string_view method, std::string_view path) const;
    const std::vector<Entry>& entries() const { return m_entries; }

    // A body limit for one route: a request whose body passes `max_bytes` is answered by `refuse` (given
    // the declared or the received size) before the body is read (Content-Length) or as soon as it
    // passes the limit (chunked), instead of being held whole.
    struct BodyLimit {
        std::size_t max_bytes = 0;
        std::function<Response(std::size_t)> refuse;
    };
    void limit_body(std::string method, std::string path, BodyLimit limit);
    const std::map<std::pair<std::string, std::string>, BodyLimit, std::less<>>& body_limits() const {
        return m_limits;
    }

    // A route other than a POST that a page of another site must not start (it reaches out or does
    // work): the guard's Origin and Fetch-Metadata rules for POSTs apply to it too.
    void refuse_cross_site(std::string method, std::string path);
    bool cross_site_refused(std::string_view method, std::string_view path) const;

    // A task run once on its own thread after the service has started (e.g. a readiness probe).
    void on_start(std::function<void()> task) { m_start_tasks.push_back(std::move(task)); }
    const std::vector<std::function<void()>>& start_tasks() const { return m_start_tasks; }

private:
    std::vector<Entry> m_entries;
    std::map<std::pair<std::string, std::string>, BodyLimit, std::less<>> m_limits;
    std::set<std::pair<std::string, std::string>> m_cross_site_refused;
    std::vector<std::function<void()>> m_start_tasks;
};

class App;

enum class Availability {
    always,             // part of every build; prints nothing
    built,              // optional and part of this build
    not_built,          // optional and not part of this build: "not included in this build"
    not_part_of_system, // never part of this system: "not part of this system"
};

// One row per subsystem, in load order. An absent row prints "[orvant] <label> unavailable: <reason>".
// define_routes runs once every row's availability is known (it may ask App::has), in row order;
// a row that is not built has none.
struct Component {
    std::string label;
    Availability availability = Availability::always;
    std::function<void(RouteTable&, const App&)> define_routes;
};

// What a composition gives the frame: the context its route files share, and its component table.
struct System {
    std::shared_ptr<const Context> context;
    std::vector<Component> components;
};

struct Options {
    std::filesystem::path program_dir; // pages and assets; default: the executable's folder
    // Labels of optional components to leave out (as if they failed to load), for tests of absence.
    std::set<std::string> without;
    // More routes, defined after the components' own (tests use it for probes such as a slow stream).
    std::function<void(RouteTable&)> extra_routes;
};

class App {
public:
    // The frame serving a system (the composition root in apps/ gives it).
    explicit App(System system, Options options = {});
    // The frame alone with `components` and an empty context (default settings, no subsystem objects).
    explicit App(std::vector<Component> components, Options options = {});
    ~App();

    // Whether an optional component loaded. A label that is no row of the table throws.
    bool has(std::string_view label) const;
    const std::filesystem::path& program_dir() const { return m_options.program_dir; }
    // What the route files share; lives as long as the App.
    const Context& context() const { return *m_context; }

    // Binds and serves until stop(); false when binding failed. port 0 = any free port.
    bool listen(const std::string& host, int port);
    // Binds now and returns the port (for tests and the headless start), or -1.
    int bind(const std::string& host, int port);
    // Serves on the socket bound by bind() until stop().
    bool serve();
    void stop();
    // Runs the start tasks, each on a thread of its own that the App joins when it goes. Call once,
    // after bind().
    void start_background_tasks();
    // Request log level: true = only warnings and errors (failed requests), false = every request.
    void set_quiet_request_log(bool quiet);

    // The answer the route table gives for a request, without a socket (for tests and the guard).
    Response handle(Request request) const;
    // What the transport does with a request before reading its body: the guard's refusal, or the
    // route's body limit (limit_body, else MAX_BODY_BYTES: the limit of `_json`, answered 413, such a
    // body counting twice in the budget of all bodies).
    HeadVerdict screen(const Request& head) const;

private:
    struct Impl;
    Options m_options;
    std::shared_ptr<const Context> m_context;
    std::set<std::string, std::less<>> m_labels;              // every row's label
    std::map<std::string, std::string, std::less<>> m_absent; // label → reason
    RouteTable m_routes;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvant::service

#pragma once

// Requests built by hand for App::handle, as if from the window on this computer.

#include "service/app.h"

#include <string>

namespace orvant::testing_support {

inline service::Request make_request(std::string method, std::string path, std::string body = "",
                                     service::Headers headers = {}, service::Headers query = {}) {
    service::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.query = std::move(query);
    r.remote_addr = "127.0.0.1";
    return r;
}

inline service::Request get(std::string path, service::Headers headers = {}, service::Headers query = {}) {
    return make_request("GET", std::move(path), "", std::move(headers), std::move(query));
}

inline service::Request post(std::string path, std::string body) {
    return make_request("POST", std::move(path), std::move(body));
}

// One call through the route table with a JSON body (none when null).
inline service::Response call(const service::App& app, const std::string& method, const std::string& path,
                              const Json& body = nullptr, service::Headers query = {}) {
    return app.handle(make_request(method, path, body.is_null() ? "" : body.dump(), {}, std::move(query)));
}

inline Json json_of(const service::Response& response) {
    return Json::parse(response.body);
}

} // namespace orvant::testing_support

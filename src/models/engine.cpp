/*
 * Sends a chat to one of two backends, chosen at each call by hosted_mode(): the local model
 * client or the hosted HTTP service. On the hosted path the conversation is flattened into one
 * prompt and posted as JSON, and the reply is read as a stream of event and data lines. Text
 * pieces go to the caller's callback as they arrive and are also gathered into the returned
 * string. Callback and service errors met while reading are held in locals and raised only after
 * the request has ended, so the order of the checks there decides what the caller sees.
 */
#include "models/engine.h"

#include "core/http_client.h"
#include "core/settings.h"
#include "core/text.h"

#include <exception>

namespace orvant::models {

bool hosted_mode() {
    return settings::hosted_mode();
}

std::string hosted_base() {
    return settings::hosted_base();
}

std::pair<bool, std::optional<std::string>> preflight() {
    // The hosted service reports its own failures when it is asked.
    if (hosted_mode())
        return {true, std::nullopt};
    return models::local_ready();
}

std::string standard_chat(const models::Messages& messages, const models::TextCallback& on_token,
                          const models::SystemPrompt& system) {
    if (hosted_mode())
        return _remote_chat(messages, on_token, system);
    return models::local_chat(messages, on_token, system);
}

// Assistant texts go under a marker line, texts of any other role go in bare, and blank ones are
// dropped. For example, user "Hi" followed by assistant "Yes" gives "Hi", an empty line, "[Written
// so far]" and "Yes" on the next line. A value that is not an array gives an empty string.
std::string _flatten_prompt(const models::Messages& messages) {
    std::vector<std::string> parts;
    if (messages.is_array()) {
        for (const auto& m : messages) {
            std::string content = text::strip(json_text::get_string(m, "content"));
            if (content.empty())
                continue;
            if (json_text::get_string(m, "role") == "assistant")
                parts.push_back("[Written so far]\n" + content);
            else
                parts.push_back(content);
        }
    }
    return text::join(parts, "\n\n");
}

std::string _remote_chat(const models::Messages& messages, const models::TextCallback& on_token,
                         const models::SystemPrompt& system) {
    Json body = {{"prompt", _flatten_prompt(messages)},
                 {"system", system && !system->is_null() ? Json(models::_system_text(system)) : Json(nullptr)}};
    http::Request request;
    request.method = "POST";
    request.url = hosted_base() + "/api/v1/generate";
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
    request.body = json_text::compact(body);
    request.connect_timeout = 30.0;
    request.timeout = 3600.0;
    request.cancelled = on_token.cancelled();

    std::string reply;
    bool stop = false;
    std::string event;
    bool any_line = false;
    std::optional<std::string> service_error;
    // An exception from the callback is parked here and rethrown after the fetch, so it keeps its
    // type and cannot be mistaken for a connection error by the catch below.
    std::exception_ptr callback_error;
    http::Response response;
    try {
        response = http::fetch_lines(request, [&](std::string_view raw) {
            any_line = true;
            std::string line = text::decode_with_replacement(raw);
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            // The name stays in force for the data lines that follow until another "event:" line
            // replaces it.
            if (line.starts_with("event:")) {
                event = text::strip(std::string_view(line).substr(6));
                return true;
            }
            if (!line.starts_with("data:"))
                return true;
            std::string data = text::strip(std::string_view(line).substr(5));
            if (event == "token") {
                auto parsed = json_text::parse(data);
                // Data that is not JSON is taken as the text itself; JSON that is not a string,
                // such as 42, adds nothing to the reply.
                Json value = parsed ? *parsed : Json(data);
                if (value.is_string()) {
                    std::string piece = value.get<std::string>();
                    reply += piece;
                    if (on_token && !piece.empty()) {
                        try {
                            stop = !on_token(piece);
                        } catch (...) {
                            callback_error = std::current_exception();
                            return false;
                        }
                    }
                }
                return !stop;
            }
            if (event == "error") {
                auto parsed = json_text::parse(data);
                std::string message = parsed ? json_text::get_string(*parsed, "error") : "";
                service_error = message.empty() ? data : message;
                return false;
            }
            return event != "done";
        });
    } catch (const http::HttpError&) {
        // Before any answer the service was simply out of reach; a break while reading keeps its error.
        if (!any_line)
            throw HostedServiceError(DESK_BUSY_MSG);
        throw;
    }
    if (callback_error)
        std::rethrow_exception(callback_error);
    // A stop by the caller is checked before the status and the service error, so it yields the
    // partial reply and not an exception.
    if (stop || on_token.stopped())
        return reply;
    if (response.status < 200 || response.status >= 300) {
        auto parsed = json_text::parse(text::decode_with_replacement(response.body));
        std::string message = parsed ? json_text::get_string(*parsed, "error") : "";
        throw HostedServiceError(message.empty() ? DESK_BUSY_MSG : message);
    }
    if (service_error)
        throw HostedServiceError(*service_error);
    return reply;
}

} // namespace orvant::models

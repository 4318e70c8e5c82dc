/*
 * Gets the research text for a scope, either built from the local library or fetched with one HTTP
 * POST to the hosted service. The free gather() has backend() pick the source, uses that object
 * for a single call and drops it, so no state passes between calls. On the remote path, a missing
 * address, a failed request or an unusable reply becomes ResourceUnavailable, while a reply with
 * no research gives empty text.
 */
#include "study_library/resources.h"

#include "core/http_client.h"
#include "core/json_text.h"
#include "core/settings.h"
#include "study_library/library.h"
#include "study_library/research.h"

namespace orvant::study_library {

namespace {

constexpr double GATHER_TIMEOUT_SECONDS = 15.0;

// An exception while reading the setting counts as not hosted, so backend() can still fall back to
// the local library.
bool hosted_mode() {
    try {
        return settings::hosted_mode();
    } catch (...) {
        return false;
    }
}

std::string server_base() {
    return settings::hosted_base();
}

} // namespace

// Only a reference is kept, so the library must outlive this backend.
LocalVaultBackend::LocalVaultBackend(const study_library::Library& library) : m_library(library) {}

std::string LocalVaultBackend::gather(std::string_view scope) const {
    return study_library::gather_all(m_library, scope).text;
}

std::string RemoteBackend::gather(std::string_view scope) const {
    const std::string base = server_base();
    // Without a configured hosted address there is nothing to reach.
    if (base.empty())
        throw ResourceUnavailable("resource library unreachable");
    http::Request request;
    request.method = "POST";
    request.url = base + "/api/v1/resources/gather";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json_text::compact(Json{{"scope", std::string(scope)}});
    request.timeout = GATHER_TIMEOUT_SECONDS;
    request.connect_timeout = GATHER_TIMEOUT_SECONDS;
    http::Response response;
    try {
        response = http::fetch(request);
    } catch (const http::HttpError&) {
        throw ResourceUnavailable("resource library unreachable");
    } catch (const std::exception&) {
        throw ResourceUnavailable("resource library unreachable");
    }
    // Exactly 200 is accepted; a 204, for example, throws.
    if (response.status != 200)
        throw ResourceUnavailable("resource library unavailable");
    const auto reply = json_text::parse(response.body);
    if (!reply || !reply->is_object())
        throw ResourceUnavailable("resource library unavailable");
    const auto it = reply->find("research");
    // Both {} and {"research": null} give empty text, but {"research": 5} passes this test and
    // throws at the type check below.
    if (it == reply->end() || it->is_null())
        return {};
    if (!it->is_string())
        throw ResourceUnavailable("resource library unavailable");
    return it->get<std::string>();
}

std::unique_ptr<Backend> backend(const study_library::Library& library) {
    if (settings::remote_resources() || hosted_mode())
        return std::make_unique<RemoteBackend>();
    return std::make_unique<LocalVaultBackend>(library);
}

std::string gather(const study_library::Library& library, std::string_view scope) {
    // The temporary backend lives until this full expression ends, and the text is returned by
    // value, so it outlasts it.
    return backend(library)->gather(scope);
}

} // namespace orvant::study_library

#pragma once

// The Resource Library seam: research for a scope, from this computer's library or from the hosted
// resource service. The kind is chosen anew on every call from the environment at that moment.

#include "core/error.h"

#include <memory>
#include <string>
#include <string_view>

namespace orvant::study_library {
class Library;
}

namespace orvant::study_library {

// Raised only by the remote backend: "resource library unreachable" (transport failure) or
// "resource library unavailable" (any other failure). Callers show their own text, never this one.
class ResourceUnavailable : public OrvantError {
public:
    using OrvantError::OrvantError;
};

class Backend {
public:
    virtual ~Backend() = default;
    // The research text for a scope; empty when nothing was found.
    virtual std::string gather(std::string_view scope) const = 0;
};

// The research brief of this computer's library (the used list is dropped).
class LocalVaultBackend : public Backend {
public:
    explicit LocalVaultBackend(const study_library::Library& library);
    std::string gather(std::string_view scope) const override;

private:
    const study_library::Library& m_library;
};

// POST {"scope": ...} to ORVANT_PRO_SERVER + "/api/v1/resources/gather", 15 seconds at most.
class RemoteBackend : public Backend {
public:
    std::string gather(std::string_view scope) const override;
};

// Remote when ORVANT_PRO_RESOURCES is "remote" or hosted mode is on, else the local `library`.
std::unique_ptr<Backend> backend(const study_library::Library& library);
// backend(library)->gather(scope).
std::string gather(const study_library::Library& library, std::string_view scope);

} // namespace orvant::study_library

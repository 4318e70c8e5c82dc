#pragma once

// The URL resource fetcher: finds the downloadable works behind a pasted address (an Internet Archive
// item's metadata, or the links of any other page), keeps one file in the best format per work, and
// downloads it. Every address and every redirect is checked first, and connections go only to the
// addresses that were checked, so nothing but the public internet is reached.

#include "core/error.h"
#include "core/json_text.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::intake {

class FetchError : public OrvantError {
public:
    using OrvantError::OrvantError;
};

// Format preference, best first.
inline constexpr std::array<std::string_view, 9> PREF = {".epub", ".pdf",  ".txt", ".html", ".htm",
                                                         ".xml",  ".json", ".zip", ".gz"};
inline constexpr std::string_view USER_AGENT = "Mozilla/5.0 (ORVANT resource fetcher)";
// The source label of an archive item, and the domain name that marks an archive address.
inline constexpr std::string_view ARCHIVE_SOURCE = "Internet Archive";
inline constexpr std::string_view ARCHIVE_DOMAIN = "archive.org";

// The time-out applies to connecting and to each read.
struct FetchLimit {
    double timeout = 60.0; // seconds
    std::size_t max_bytes = 0;
};
inline constexpr FetchLimit PAGE_LIMIT{60.0, 33554432};
inline constexpr FetchLimit METADATA_LIMIT{60.0, 67108864};
inline constexpr FetchLimit DOWNLOAD_LIMIT{120.0, 209715200};

// Which addresses may be reached and how host names resolve. Unset members are the real ones: only
// globally reachable addresses, and the system resolver. Only code (tests) can set them.
struct AddressPolicy {
    std::function<bool(const std::string& ip)> allowed;
    std::function<std::vector<std::string>(const std::string& host)> resolve;
};

struct FetchOptions {
    AddressPolicy policy;
    std::string archive_base; // empty: the setting ORVANT_ARCHIVE_URL
    FetchLimit page = PAGE_LIMIT;
    FetchLimit metadata = METADATA_LIMIT;
    FetchLimit download = DOWNLOAD_LIMIT;
};

// Safe to use from several threads at once.
class Fetcher {
public:
    Fetcher() = default;
    explicit Fetcher(FetchOptions options) : m_options(std::move(options)) {}

    // Refuses the address with FetchError unless it is http(s) and every address of its host may be
    // reached; returns those addresses.
    std::vector<std::string> _guard_url(const std::string& url) const;
    // GET with the user agent; redirects (at most 10) each pass the guard; the body is capped.
    std::string _http(const std::string& url, const FetchLimit& limit) const;
    std::string download(const std::string& url) const;
    // {"source", "identifier", "title", "items": [{"name", "url", "size"}]}.
    Json enumerate_resources(const std::string& url) const;

private:
    std::vector<std::string> guard_host(const std::string& host) const;
    bool allowed(const std::string& ip) const;
    Json archive_items(const std::string& identifier) const;
    Json web_items(const std::string& url) const;

    FetchOptions m_options;
};

// The real fetcher's operations: the public internet only.
std::string download(const std::string& url);
Json enumerate_resources(const std::string& url);

// Rank of a name's format in PREF (9 when none fits).
int _pref_rank(std::string_view name);
// Whether a name ends with one of the accepted endings (case-insensitive).
bool _accepted_name(std::string_view name);
// The canonical Bible book a file name names, if any.
std::optional<std::string> _book_in(std::string_view name);
// The name without its format extensions, stripped and lower-cased.
std::string _basekey(std::string_view name);
// One candidate per work, the best format (then the largest file) winning, sorted by lower-cased name.
Json _dedupe_best(const Json& candidates);

} // namespace orvant::intake

/*
 * Turns a pasted address into a list of downloadable works and fetches a chosen one. A listing
 * goes down one of two paths, archive metadata or the links of a web page; both collect candidates
 * with a name, URL and size, and _dedupe_best reduces them to one file per work. All network
 * traffic goes through _http, which checks the host before it sends anything and checks again at
 * each redirect. Failures that this code detects leave as FetchError. A Fetcher holds just its
 * options, which its const methods read and never change.
 */
#include "intake/orvant_fetch.h"

#include "core/http_client.h"
#include "core/net.h"
#include "core/regex.h"
#include "core/settings.h"
#include "core/text.h"
#include "intake/accepted.h"
#include "study_library/books.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

namespace orvant::intake {

namespace {

constexpr int MAX_REDIRECTS = 10;
constexpr std::size_t MIB = 1048576;

const char* const NO_RESOURCES_MSG =
    "no downloadable resources (.epub/.pdf/.txt/.html/.xml/.json/.zip) found at that URL";

// The caller must pass a name that is already lower-cased, because the comparison itself is
// case-sensitive.
bool ends_with_any(const std::string& lowered, const auto& endings) {
    return std::any_of(endings.begin(), endings.end(),
                       [&](std::string_view ending) { return lowered.ends_with(ending); });
}

bool is_http_scheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https";
}

// Builds the error without throwing it, so that guard_host and _http can raise the same message
// from different places.
FetchError private_address(const std::string& ip) {
    return FetchError("refusing to fetch a private/internal address (" + ip + ")");
}

std::string last_component(const std::string& path) {
    const auto slash = path.rfind('/');
    // Without a slash the whole path is the name; a path that ends in a slash gives an empty name,
    // which no ending can match.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Percent-encoded with "/" kept, for a file's path within an archive item.
std::string encode_path(std::string_view path) {
    // Encoding turns "/" into "%2F", which is then turned back. A literal "%2F" in a name
    // survives, because its percent sign was encoded first and the result "%252F" does not contain
    // "%2F".
    return text::replace_all(http::url_encode(path), "%2F", "/");
}

// A size as the source states it, as a whole number of bytes (0 when missing or not a number).
long long size_of(const Json& size) {
    if (size.is_number_integer() || size.is_number_unsigned())
        return size.get<long long>();
    if (size.is_number_float())
        return static_cast<long long>(size.get<double>());
    // A size may also come as text, so "12345" counts as 12345. The whole stripped string has to
    // be a number: "12 KB" leaves characters over, and a value too large for long long sets an
    // error code, so both end as 0.
    if (size.is_string()) {
        const std::string s = text::strip(size.get<std::string>());
        long long value = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        if (ec == std::errc() && end == s.data() + s.size())
            return value;
    }
    return 0;
}

} // namespace

bool Fetcher::allowed(const std::string& ip) const {
    return m_options.policy.allowed ? m_options.policy.allowed(ip) : net::is_global(ip);
}

std::vector<std::string> Fetcher::guard_host(const std::string& host) const {
    std::vector<std::string> addresses;
    // A literal address needs no lookup, but it still passes through the same check below.
    if (net::is_ip_literal(host)) {
        addresses.push_back(host);
    } else {
        try {
            addresses = m_options.policy.resolve ? m_options.policy.resolve(host) : http::resolve_all(host);
        } catch (const std::exception&) {
            // A resolver that throws and one that finds nothing end in the same "cannot resolve"
            // error.
            addresses.clear();
        }
        if (addresses.empty())
            throw FetchError("cannot resolve host: " + host);
    }
    // One refused address rejects the whole host, even if its other addresses are allowed, since
    // the connection could use any address in the list.
    for (auto& ip : addresses) {
        // The zone is cut off before the check, so "fe80::1%eth0" is judged as "fe80::1". The loop
        // works on references, so the returned list holds the shortened form too.
        if (auto zone = ip.find('%'); zone != std::string::npos)
            ip.erase(zone);
        if (!allowed(ip))
            throw private_address(ip);
    }
    return addresses;
}

std::vector<std::string> Fetcher::_guard_url(const std::string& url) const {
    auto parts = http::split_url(url);
    if (!parts) {
        // Without a scheme there is nothing to split by; a bare word fails on its scheme.
        const std::string lowered = text::lower(url);
        if (lowered.starts_with("http:") || lowered.starts_with("https:"))
            throw FetchError("bad URL");
        throw FetchError("only http(s) URLs are allowed");
    }
    if (!is_http_scheme(parts->scheme))
        throw FetchError("only http(s) URLs are allowed");
    if (parts->host.empty())
        throw FetchError("bad URL");
    return guard_host(parts->host);
}

std::string Fetcher::_http(const std::string& url, const FetchLimit& limit) const {
    // Runs before the request is built, so a refused URL throws without anything being sent to it.
    // The result is kept for the first hop below.
    std::vector<std::string> first = _guard_url(url);

    http::Request request;
    request.url = url;
    request.headers = {{"User-Agent", std::string(USER_AGENT)}};
    request.connect_timeout = limit.timeout;
    // No limit on the total time: a large download may run long, as long as connecting and each
    // read stay within limit.timeout.
    request.timeout = 0;
    request.read_timeout = limit.timeout;
    request.max_bytes = limit.max_bytes;
    request.max_redirects = MAX_REDIRECTS;
    // Checks just the scheme of the next URL; its host is checked when pin_host is called for that
    // hop.
    request.on_redirect = [](const std::string& next) {
        auto parts = http::split_url(next);
        if (!parts || !is_http_scheme(parts->scheme))
            throw FetchError("only http(s) URLs are allowed");
        return true;
    };
    // Each hop connects only to the addresses its guard checked: the first hop's were checked above.
    bool first_hop = true;
    // The first hop reuses the addresses found above instead of resolving again, because a second
    // lookup could give a different answer from the one that was checked. Later hops have a new
    // URL, so their host goes through guard_host. These callbacks refer to local variables and
    // must not outlive this call.
    request.pin_host = [&](const std::string& host, int) {
        if (first_hop) {
            first_hop = false;
            return first;
        }
        return guard_host(host);
    };
    std::string refused;
    // A second check, on the address itself. The refused one is remembered because the error from
    // the transfer is turned into a message that names it.
    request.allow_address = [&](const std::string& ip) {
        if (allowed(ip))
            return true;
        refused = ip;
        return false;
    };

    // Whole megabytes: the download limit of 209715200 bytes divided by 1048576 reads as 200 MB.
    const std::string too_large = "file too large (> " + std::to_string(limit.max_bytes / MIB) + " MB)";
    http::Response response;
    try {
        response = http::fetch(request);
    } catch (const http::HttpError& e) {
        // A blocked transfer without a recorded address has nothing to name, so it falls through
        // to the general message.
        if (e.kind() == http::ErrorKind::Blocked && !refused.empty())
            throw private_address(refused);
        if (e.kind() == http::ErrorKind::TooLarge)
            throw FetchError(too_large);
        throw FetchError(std::string("download failed: ") + e.what());
    }
    // Any status outside 200 to 299 is an error, so an error page is never handed on as the file.
    if (response.status < 200 || response.status >= 300)
        throw FetchError("download failed: HTTP Error " + std::to_string(response.status) + " from " + response.url);
    // A body of exactly max_bytes is still accepted.
    if (response.body.size() > limit.max_bytes)
        throw FetchError(too_large);
    return std::move(response.body);
}

std::string Fetcher::download(const std::string& url) const {
    return _http(url, m_options.download);
}

Json Fetcher::enumerate_resources(const std::string& address) const {
    const std::string url = text::strip(address);
    const std::string lowered = text::lower(url);
    if (!lowered.starts_with("http://") && !lowered.starts_with("https://"))
        throw FetchError("please paste a full http(s):// URL");

    // The dots of the domain are escaped so that they match just a dot. The captured identifier
    // ends at the next "/", "?" or "#", so "details/abc/page/1" gives "abc".
    static const Regex ARCHIVE_ITEM(std::string(text::replace_all(ARCHIVE_DOMAIN, ".", "\\.")) +
                                        "/(?:details|download|metadata|stream)/([^/?#]+)",
                                    Regex::IgnoreCase);
    Json result;
    // The identifier is decoded here because archive_items encodes it again for its own URLs;
    // without this step a "%" in it would be encoded twice.
    if (auto m = ARCHIVE_ITEM.search(url))
        result = archive_items(http::url_decode(m->view(1)));
    else
        result = web_items(url);
    if (result["items"].empty())
        throw FetchError(NO_RESOURCES_MSG);
    return result;
}

Json Fetcher::archive_items(const std::string& identifier) const {
    const std::string base =
        m_options.archive_base.empty() ? settings::archive_base(settings::from_environment()) : m_options.archive_base;
    const std::string body = _http(base + "/metadata/" + http::url_encode(identifier), m_options.metadata);
    // Invalid bytes are replaced first, so that one badly encoded title does not make the whole
    // item unreadable.
    auto metadata = json_text::parse(text::valid_utf8(body) ? body : text::decode_with_replacement(body));
    if (!metadata || !metadata->is_object())
        throw FetchError("download failed: the item metadata is not JSON");
    const Json files = json_text::get_array(*metadata, "files");
    const Json about = json_text::get_object(*metadata, "metadata");

    Json title = about.contains("title") ? about["title"] : Json();
    // A missing, null or empty title falls back to the identifier. A title of another type, such
    // as a list, is passed on as it came.
    if (title.is_null() || (title.is_string() && title.get<std::string>().empty()))
        title = identifier;

    Json candidates = Json::array();
    for (const auto& file : files) {
        if (!file.is_object() || json_text::get_string(file, "source") != "original")
            continue;
        const std::string name = json_text::get_string(file, "name");
        const std::string last = last_component(name);
        // The item's own derived and bookkeeping files are named after it.
        if (name.starts_with(identifier) || last.starts_with(identifier))
            continue;
        if (!_accepted_name(name))
            continue;
        // The name shown is the last path component, while the URL keeps the full path:
        // "vol1/Mark.pdf" is listed as "Mark.pdf" but fetched from "vol1/Mark.pdf". The size is
        // kept as the source wrote it and is turned into a number for ranking alone.
        candidates.push_back(Json{{"name", last},
                                  {"url", base + "/download/" + http::url_encode(identifier) + "/" + encode_path(name)},
                                  {"size", file.contains("size") ? file["size"] : Json()}});
    }
    return Json{
        {"source", ARCHIVE_SOURCE}, {"identifier", identifier}, {"title", title}, {"items", _dedupe_best(candidates)}};
}

Json Fetcher::web_items(const std::string& url) const {
    const std::string body = _http(url, m_options.page);
    const std::string page = text::valid_utf8(body) ? body : text::decode_with_replacement(body);

    // Matches quoted href values that hold no "#", in any element and not just in anchors.
    static const Regex HREF(R"(href\s*=\s*["']([^"'#]+)["'])", Regex::IgnoreCase);
    Json candidates = Json::array();
    std::set<std::string> seen;
    for (const auto& m : HREF.find_all(page)) {
        auto resolved = http::join_url(url, m.str(1));
        if (!resolved)
            continue;
        auto parts = http::split_url(*resolved);
        // The order matters: a URL enters the seen set once its path has an accepted ending, and
        // insert reports false for a repeat. Two links to the same resolved URL give one
        // candidate.
        if (!parts || !_accepted_name(parts->path) || !seen.insert(*resolved).second)
            continue;
        // A page states no sizes, so each size is null and ranks as 0; between two links of equal
        // format for one work, the first on the page wins.
        candidates.push_back(
            Json{{"name", http::url_decode(last_component(parts->path))}, {"url", *resolved}, {"size", nullptr}});
    }
    return Json{{"source", "web"}, {"identifier", nullptr}, {"title", url}, {"items", _dedupe_best(candidates)}};
}

std::string download(const std::string& url) {
    return Fetcher().download(url);
}

Json enumerate_resources(const std::string& url) {
    return Fetcher().enumerate_resources(url);
}

int _pref_rank(std::string_view name) {
    const std::string lowered = text::lower(name);
    // The first ending that fits decides, so "notes.txt.gz" does not count as ".txt" but gets rank
    // 8 for ".gz".
    for (std::size_t i = 0; i < PREF.size(); ++i)
        if (lowered.ends_with(PREF[i]))
            return static_cast<int>(i);
    return static_cast<int>(PREF.size());
}

bool _accepted_name(std::string_view name) {
    return ends_with_any(text::lower(name), ACCEPTED);
}

std::optional<std::string> _book_in(std::string_view name) {
    // Every book name of at least three characters, longest first, as a whole word.
    static const auto PATTERNS = [] {
        std::vector<std::pair<std::string, std::string>> names;
        for (const auto& [written, canonical] : study_library::NAMEMAP)
            if (text::length(written) >= 3)
                names.emplace_back(written, canonical);
        // Longer names come first because the first match wins: a short name that is also a word
        // of a longer one would otherwise hide it.
        std::stable_sort(names.begin(), names.end(),
                         [](const auto& a, const auto& b) { return text::length(a.first) > text::length(b.first); });
        std::vector<std::pair<Regex, std::string>> patterns;
        patterns.reserve(names.size());
        for (const auto& [written, canonical] : names)
            patterns.emplace_back(Regex("\\b" + study_library::_regex_escape(written) + "\\b", Regex::IgnoreCase),
                                  canonical);
        return patterns;
    }();
    static const Regex DIGIT_LETTER(R"((\d)([A-Za-z]))");

    std::string_view head = name;
    // An author after the hyphen cannot supply the book.
    if (auto dash = head.find(" - "); dash != std::string_view::npos)
        head = head.substr(0, dash);
    // Puts a space between a digit and a following letter, so "1Samuel" is read as "1 Samuel".
    // Without it there is no word boundary between them, and the "\b" in front of a name could not
    // match there.
    const std::string spaced = DIGIT_LETTER.replace(head, "\\1 \\2");
    for (const auto& [pattern, canonical] : PATTERNS)
        if (pattern.test(spaced))
            return canonical;
    return std::nullopt;
}

std::string _basekey(std::string_view name) {
    static constexpr std::array<std::string_view, 9> FORMATS = {".epub", ".pdf",  ".txt", ".xml", ".html",
                                                                ".htm",  ".json", ".zip", ".gz"};
    static constexpr std::array<std::string_view, 4> INNER = {".html", ".json", ".txt", ".xhtml"};
    std::string key(name);
    auto drop_one = [&key](const auto& endings) {
        const std::string lowered = text::lower(key);
        for (std::string_view ending : endings) {
            if (lowered.ends_with(ending)) {
                key.resize(key.size() - ending.size());
                return;
            }
        }
    };
    // One format ending goes first, then at most one inner ending, so "Notes.html.zip" and
    // "notes.epub" share the key "notes". ".xml" is not an inner ending: "a.xml.zip" keeps the key
    // "a.xml".
    drop_one(FORMATS);
    drop_one(INNER);
    return text::lower(text::strip(key));
}

Json _dedupe_best(const Json& candidates) {
    struct Kept {
        std::string group;
        std::pair<int, long long> rank;
        Json candidate;
    };
    std::vector<Kept> kept;
    for (const auto& candidate : candidates) {
        const std::string name = json_text::get_string(candidate, "name");
        if (!_accepted_name(name))
            continue;
        auto book = _book_in(name);
        // The prefixes keep the two kinds of group apart, so a recognised book never merges with a
        // file whose plain key happens to spell the same.
        std::string group = book ? "book:" + *book : "key:" + _basekey(name);
        // The lower pair wins: format first, then the negated size, so 500 bytes (-500) beats 200
        // bytes (-200) within one format. An unknown size counts as 0 and loses to a positive one.
        std::pair<int, long long> rank{_pref_rank(name),
                                       -size_of(candidate.contains("size") ? candidate["size"] : Json())};
        auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.group == group; });
        if (it == kept.end())
            kept.push_back({std::move(group), rank, candidate});
        else if (rank < it->rank)
            *it = {std::move(group), rank, candidate};
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return text::lower(json_text::get_string(a.candidate, "name")) <
               text::lower(json_text::get_string(b.candidate, "name"));
    });
    Json items = Json::array();
    for (auto& k : kept)
        items.push_back(std::move(k.candidate));
    return items;
}

} // namespace orvant::intake

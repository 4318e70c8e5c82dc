/*
 * Runs HTTP requests over libcurl and holds the URL helpers that go with them. The public fetch
 * functions end in run, which loops over redirects and calls perform once for each hop. There a
 * new easy handle is set up, drive pumps it, and the outcome becomes either a Hop or an exception.
 * The Transfer on perform's stack is the state shared with curl's callbacks: they note in it why
 * they ended a transfer, and perform reads those notes before it trusts curl's own result code.
 * Exceptions from the line and address callbacks are also parked there and rethrown once curl has
 * returned.
 */
#include "core/http_client.h"

#include "core/net.h"
#include "core/text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <curl/curl.h>
#include <exception>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace orvant::http {

namespace {

// The global set-up must happen once before the first handle is made, and call_once makes threads
// that arrive together wait until it is done.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only A to Z are changed, whatever the locale, so header names compare the same on every machine.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Compares names without regard to case and returns the first match when a header is repeated. A
// missing header and one with an empty value both come back empty.
std::string find_header(const Headers& headers, std::string_view name) {
    std::string key = ascii_lower(name);
    for (const auto& [n, v] : headers)
        if (ascii_lower(n) == key)
            return v;
    return {};
}

// The one place where curl's error codes become ours.
HttpError curl_failure(CURLcode code, const std::string& url, const char* detail) {
    // curl fills its error buffer only for some failures, so an empty or null detail falls back to
    // the generic text for the code.
    std::string reason = detail && *detail ? detail : curl_easy_strerror(code);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    // A connection that breaks while sending or receiving, or closes without an answer, is
    // reported as Connect too, so that kind does not prove the server never saw the request.
    case CURLE_GOT_NOTHING:
        return HttpError(ErrorKind::Connect, "could not connect to " + url + ": " + reason);
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError(ErrorKind::Timeout, "timed out fetching " + url + ": " + reason);
    case CURLE_FILESIZE_EXCEEDED:
        return HttpError(ErrorKind::TooLarge, "answer from " + url + " too large: " + reason);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpError(ErrorKind::Blocked, "refused to fetch " + url + ": " + reason);
    default:
        return HttpError(ErrorKind::Other, "could not fetch " + url + ": " + reason);
    }
}

// Owns one curl URL handle. Copying is disabled because two owners would free the same handle
// twice.
struct UrlHandle {
    CURLU* u = curl_url();
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
    ~UrlHandle() { curl_url_cleanup(u); }

    // The text curl hands out is copied and then released with curl_free. A part that is absent
    // gives an empty string, the same as a failed lookup.
    std::string get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out)
            return {};
        std::string s(out);
        curl_free(out);
        return s;
    }
};

// Blanks, controls and non-ASCII bytes percent-encoded, as browsers send a Location they were given raw.
std::string escape_unsafe(std::string_view url) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : url) {
        auto c = static_cast<unsigned char>(ch);
        // A percent sign is passed through, so a location that is already encoded is not encoded
        // twice: "a b%20c" becomes "a%20b%20c". The two bytes of a UTF-8 "é" become "%C3%A9".
        if (c <= 0x20 || c >= 0x7F) {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// Location resolved against the URL it came from.
std::string resolve_location(const std::string& base, const std::string& location) {
    UrlHandle h;
    // Setting a URL on a handle that already holds one resolves it as a reference, so the base
    // must go in first: "c" against the path "/a/b" gives "/a/c". The flag lets schemes that curl
    // cannot fetch parse as well, so on_redirect gets to see them.
    if (curl_url_set(h.u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(h.u, CURLUPART_URL, escape_unsafe(location).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        throw HttpError(ErrorKind::Other, "bad redirect location \"" + location + "\" from " + base);
    return h.get(CURLUPART_URL);
}

struct HostPort {
    std::string host; // without IPv6 brackets
    int port = 0;
};

HostPort host_port(const std::string& url) {
    UrlHandle h;
    // Without the flag used for redirects, a scheme that curl does not support fails here and
    // throws.
    if (curl_url_set(h.u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw HttpError(ErrorKind::Other, "bad URL \"" + url + "\"");
    HostPort hp;
    hp.host = h.get(CURLUPART_HOST);
    if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']')
        hp.host = hp.host.substr(1, hp.host.size() - 2);
    // CURLU_DEFAULT_PORT makes curl supply the scheme's port when the URL names none, for instance
    // 443 for https.
    hp.port = std::atoi(h.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    return hp;
}

// What to do with the body. It stays Undecided until the first piece arrives, and a transfer
// without a body never leaves that state.
enum class Mode { Undecided, Stream, Collect };

// State of a single hop, handed to the callbacks as their user pointer. The function pointers
// refer to the caller's Request or callback and are not owned, so those must outlive the transfer.
struct Transfer {
    CURL* curl = nullptr;
    std::size_t max_bytes = 0;
    std::size_t received = 0;
    bool too_large = false;
    const std::function<bool(std::string_view)>* on_line = nullptr;
    bool raw = false; // on_line gets the bytes as they come, not split into lines
    Mode mode = Mode::Undecided;
    // Set when a callback asked to end the transfer; perform then treats curl's resulting error as
    // a normal end.
    bool stopped = false;
    // The start of a line whose newline has not arrived yet; between calls to on_write it holds no
    // newline.
    std::string pending;
    std::string body;
    Headers headers;
    // An exception must not unwind through curl's C frames, so it is kept here until perform can
    // rethrow it.
    std::exception_ptr failure;
    // The silence limit: the longest wait for data once connected (0 = none).
    double read_timeout = 0;
    bool connected = false;
    bool silent = false;
    std::chrono::steady_clock::time_point last_data;
    const std::function<bool(const std::string&)>* allow_address = nullptr;
    std::string refused_address;
    const std::function<bool()>* cancelled = nullptr;
};

void heard(Transfer& t) {
    t.last_data = std::chrono::steady_clock::now();
}

// curl calls this once the connection is up and before the request is sent. The silence clock
// starts here, so name lookup and connecting count against the connect time-out and not against
// the silence limit.
int on_prereq(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    t.connected = true;
    heard(t);
    return CURL_PREREQFUNC_OK;
}

// Whether the wait for data has gone on longer than the silence limit (which marks it silent).
bool too_quiet(Transfer& t) {
    if (!t.connected || t.read_timeout <= 0)
        return false;
    const std::chrono::duration<double> quiet = std::chrono::steady_clock::now() - t.last_data;
    // Once set, the mark stays set even if data arrives later, so perform reports the time-out
    // that ended the transfer.
    t.silent = t.silent || quiet.count() > t.read_timeout;
    return t.silent;
}

// Called by curl at least about once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    // A non-zero return makes curl abort with CURLE_ABORTED_BY_CALLBACK; stopped tells perform
    // that this was asked for and is not a failure.
    if (t.cancelled && (*t.cancelled)()) {
        t.stopped = true;
        return 1;
    }
    return too_quiet(t) ? 1 : 0;
}

// Passes on one line whose newline is already cut off; the carriage return of a CRLF ending goes
// here. Returns false when the receiver wants no more.
bool deliver(Transfer& t, std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!(*t.on_line)(line)) {
        t.stopped = true;
        return false;
    }
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    heard(t);
    std::string_view line(data, size * count);
    // Dropping the earlier headers leaves those of the final response, so find_header cannot pick
    // up a value from an interim one.
    if (line.substr(0, 5) == "HTTP/") {
        t.headers.clear(); // a new response (after 100 Continue, say)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        t.headers.emplace_back(ascii_lower(trim_blanks(line.substr(0, colon))),
                               std::string(trim_blanks(line.substr(colon + 1))));
    }
    // Returning any other number would make curl fail the transfer.
    return size * count;
}

// Receives the body in pieces of any size. Returning fewer bytes than were offered makes curl stop
// with a write error, so each early return first records its reason in the Transfer.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    heard(t);
    if (t.cancelled && (*t.cancelled)()) {
        t.stopped = true;
        return 0;
    }
    t.received += n;
    // An answer of exactly max_bytes passes. With a cap of 100, pieces of 60 and 40 are taken, and
    // the piece holding the next byte is dropped whole. This also covers answers that declare no
    // length, and it applies to streamed data too.
    if (t.max_bytes && t.received > t.max_bytes) {
        t.too_large = true;
        return 0;
    }
    if (t.mode == Mode::Undecided) {
        // The headers are complete when the first body byte arrives, so the status is final and
        // the choice holds for the rest of the hop. Error pages and redirect bodies are collected,
        // which keeps them away from the line callback.
        long status = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        t.mode = t.on_line && status >= 200 && status < 300 ? Mode::Stream : Mode::Collect;
    }
    if (t.mode == Mode::Collect) {
        t.body.append(data, n);
        return n;
    }
    try {
        if (t.raw) {
            if (!(*t.on_line)(std::string_view(data, n))) {
                t.stopped = true;
                return 0;
            }
            return n;
        }
        // The search begins at the new bytes because the kept part has no newline. With "ab"
        // pending and "c\nd\n" arriving, scan is 2, the newline at 3 yields "abc", start moves to
        // 4, and the newline at 5 yields "d".
        std::size_t scan = t.pending.size();
        t.pending.append(data, n);
        std::size_t start = 0;
        for (auto pos = t.pending.find('\n', scan); pos != std::string::npos; pos = t.pending.find('\n', start)) {
            bool more = deliver(t, std::string_view(t.pending).substr(start, pos - start));
            start = pos + 1;
            if (!more)
                return 0;
        }
        // Consumed lines are removed in one go after the loop, since the views handed to deliver
        // point into this buffer.
        t.pending.erase(0, start);
    } catch (...) {
        t.failure = std::current_exception();
        return 0;
    }
    return n;
}

// The address of a socket curl is about to connect, checked before the socket exists.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(user);
    char text[INET6_ADDRSTRLEN] = {0};
    const void* raw = nullptr;
    if (address->family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
    else if (address->family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
    // An address that cannot be written as IPv4 or IPv6 text cannot be checked, so it is refused
    // as well and reported as "?".
    if (purpose != CURLSOCKTYPE_IPCXN || !raw || !inet_ntop(address->family, raw, text, sizeof text)) {
        t.refused_address = "?";
        return CURL_SOCKET_BAD;
    }
    try {
        if (!(*t.allow_address)(text)) {
            // perform turns a recorded refusal into a Blocked error; curl by itself would only
            // report that it could not connect.
            t.refused_address = text;
            return CURL_SOCKET_BAD;
        }
    } catch (...) {
        t.failure = std::current_exception();
        return CURL_SOCKET_BAD;
    }
    // Setting this callback makes opening the socket our job; curl takes over the descriptor and
    // connects it.
    return socket(address->family, address->socktype, address->protocol);
}

// The transfer, driven here rather than by curl_easy_perform: the progress callback can come as
// seldom as once a second, so a short silence limit is also checked after every wait of 100 ms.
CURLcode drive(CURL* curl, Transfer& t) {
    // The multi handle serves this one transfer and is cleaned up on return, while the easy handle
    // stays with perform, which still reads the status from it.
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi.get(), curl);
    CURLcode rc = CURLE_OK;
    int running = 1;
    while (true) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            rc = CURLE_OUT_OF_MEMORY;
            break;
        }
        // Leaving on silence keeps running non-zero and rc at CURLE_OK, so the caller has to look
        // at the silent mark and not only at the returned code.
        if (!running || too_quiet(t))
            break;
        curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    // The result of a finished transfer is not returned by curl_multi_perform; it has to be
    // fetched from the message queue.
    if (!running) {
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
            if (msg->msg == CURLMSG_DONE)
                rc = msg->data.result;
    }
    // The easy handle must be detached before the multi handle is cleaned up.
    curl_multi_remove_handle(multi.get(), curl);
    return rc;
}

// Owns a curl string list. curl keeps only the pointer it is given, so the list has to live until
// the transfer is over.
struct CurlList {
    curl_slist* list = nullptr;
    CurlList() = default;
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;
    ~CurlList() { curl_slist_free_all(list); }
    void add(const std::string& s) {
        // curl_slist_append copies the text and returns null on failure; keeping the old pointer
        // then saves the entries already added from being lost.
        if (auto* next = curl_slist_append(list, s.c_str()))
            list = next;
    }
};

struct Hop {
    long status = 0;
    Headers headers;
    std::string body;
};

std::string no_proxy_list() {
    // Setting CURLOPT_NOPROXY overrides curl's own reading of the environment, so the variables
    // are read here. NO_PROXY counts only when the lower-case one is not set at all.
    const char* env = std::getenv("no_proxy");
    if (!env)
        env = std::getenv("NO_PROXY");
    std::string list = env ? env : "";
    if (!list.empty())
        list += ",";
    // Loopback peers never go through a proxy.
    return list + "localhost,127.0.0.1,::1";
}

// Carries out one hop without following redirects. Since the handle and the Transfer are new each
// time, the time-outs and the byte count start again with every hop.
Hop perform(const Request& req, const std::string& url, const std::string& method, const std::string& body,
            const Headers& headers, const std::function<bool(std::string_view)>* on_line, bool raw) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle)
        throw HttpError(ErrorKind::Other, "could not start a request to " + url);
    CURL* curl = handle.get();
    Transfer t;
    t.curl = curl;
    t.max_bytes = req.max_bytes;
    t.on_line = on_line;
    t.raw = raw;
    char error_text[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its time-outs, which would not work well in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A redirect has to come back to run, where on_redirect can refuse it before the next host is
    // contacted.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    std::string no_proxy = no_proxy_list();
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    // Rounding up matters for tiny limits: 0.0004 s is 0.4 ms and becomes 1, whereas cutting it to
    // 0 would select curl's default connect time-out.
    if (req.connect_timeout > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(req.connect_timeout * 1000)));
    if (req.timeout > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(req.timeout * 1000)));
    // A declared length over the cap is refused before any of the body is read.
    if (req.max_bytes > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_bytes));
    // The silence limit applies to each wait for data, not to an average speed: a stream that trickles
    // one byte every two seconds never waits three.
    if (req.cancelled)
        t.cancelled = &req.cancelled;
    // A cancel check needs the progress callback even without a silence limit; read_timeout is
    // then 0 and too_quiet stays false. curl calls the progress function only when NOPROGRESS is
    // off.
    if (req.read_timeout > 0 || req.cancelled) {
        t.read_timeout = req.read_timeout;
        curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &on_prereq);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    if (req.allow_address) {
        t.allow_address = &req.allow_address;
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }

    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // Tells curl not to wait for a body. Sending HEAD merely as a custom verb would leave it
        // waiting for the declared length.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        if (method != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        // An empty POST still needs this option, because it is what turns the request into a POST.
        // For other methods the custom verb set above replaces the word POST.
        if (method == "POST" || !body.empty()) {
            // curl does not copy these bytes, so body must stay unchanged until drive returns; the
            // explicit size lets it contain zero bytes.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
    }

    CurlList header_list;
    bool has_expect = false;
    for (const auto& [name, value] : headers) {
        has_expect = has_expect || ascii_lower(name) == "expect";
        // In curl's header syntax "Name:" removes a header, while "Name;" sends it with an empty
        // value.
        header_list.add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_expect)
        header_list.add("Expect:"); // no 100-continue round trip for large bodies
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.list);

    CurlList resolve_list;
    if (req.pin_host) {
        HostPort hp = host_port(url);
        // Asked on every hop, also when the host is an IP literal, so the callback can refuse by
        // throwing. A literal needs no pin because nothing is resolved.
        std::vector<std::string> addresses = req.pin_host(hp.host, hp.port);
        if (!addresses.empty() && !net::is_ip_literal(hp.host)) {
            std::string entry = hp.host + ":" + std::to_string(hp.port) + ":";
            for (std::size_t i = 0; i < addresses.size(); ++i) {
                if (i)
                    entry += ",";
                bool v6 = addresses[i].find(':') != std::string::npos && addresses[i].front() != '[';
                entry += v6 ? "[" + addresses[i] + "]" : addresses[i];
            }
            resolve_list.add(entry);
            curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve_list.list);
        }
    }

    CURLcode rc = drive(curl, t);
    // The notes in the Transfer are read before rc, since an exception or refusal inside a
    // callback reaches curl only as a general write or connect error.
    if (t.failure)
        std::rethrow_exception(t.failure);
    if (!t.refused_address.empty())
        throw HttpError(ErrorKind::Blocked, "refused to connect to " + t.refused_address + " for " + url);
    // The limit is rounded up for the message, so 2.5 s is shown as 3 s.
    if (t.silent)
        throw curl_failure(
            CURLE_OPERATION_TIMEDOUT, url,
            ("no data for " + std::to_string(static_cast<long>(std::ceil(t.read_timeout))) + " s").c_str());
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        throw HttpError(ErrorKind::TooLarge, "answer larger than " + std::to_string(req.max_bytes) + " bytes");
    // A write error or abort counts as success only when a callback asked to stop.
    if (rc != CURLE_OK && !((rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK) && t.stopped))
        throw curl_failure(rc, url, error_text);

    Hop hop;
    // The status stays 0 when the transfer was cancelled before any response line came in.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &hop.status);
    // A last line without a newline is still pending here. Coming after the error checks, it is
    // not delivered when the transfer failed, nor after the receiver said stop.
    if (t.mode == Mode::Stream && !t.raw && !t.stopped && !t.pending.empty())
        deliver(t, t.pending);
    hop.headers = std::move(t.headers);
    hop.body = std::move(t.body);
    return hop;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Works on copies of the method, body and headers because a redirect may change them, while the
// limits and callbacks are taken from the request on each hop.
Response run(const Request& req, const std::function<bool(std::string_view)>* on_line, bool raw = false) {
    ensure_curl();
    std::string url = req.url;
    std::string method = req.method.empty() ? "GET" : req.method;
    for (char& c : method)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    std::string body = req.body;
    Headers headers = req.headers;
    for (int hops = 0;; ++hops) {
        Hop hop = perform(req, url, method, body, headers, on_line, raw);
        std::string location = find_header(hop.headers, "location");
        if (req.max_redirects <= 0 || !is_redirect(hop.status) || location.empty())
            return Response{hop.status, std::move(hop.headers), std::move(hop.body), url};
        // With max_redirects at 2, the redirects met at hops 0 and 1 are followed and one met at
        // hop 2 throws, so at most three requests go out.
        if (hops >= req.max_redirects)
            throw HttpError(ErrorKind::Other, "too many redirects from " + req.url, hop.status);
        std::string next = resolve_location(url, location);
        if (req.on_redirect && !req.on_redirect(next))
            throw HttpError(ErrorKind::Blocked, "redirect from " + url + " to " + next + " refused", hop.status);
        // As browsers do: 303, and 301/302 after a POST, continue as a GET without the body.
        if ((hop.status == 303 && method != "HEAD") || ((hop.status == 301 || hop.status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
            // These headers describe the body that was just dropped.
            std::erase_if(headers, [](const auto& h) {
                std::string n = ascii_lower(h.first);
                return n == "content-type" || n == "content-length";
            });
        }
        // Credentials stay with the host they were meant for.
        if (host_port(next).host != host_port(url).host)
            std::erase_if(headers, [](const auto& h) { return ascii_lower(h.first) == "authorization"; });
        // Replaced last, because the host comparison above still needs the URL of the finished
        // hop.
        url = std::move(next);
    }
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Works byte by byte, so a UTF-8 character becomes one escape per byte. A literal '+' is always
// written as "%2B", which keeps it apart from the '+' that stands for a blank in the form variant.
std::string percent_encode(std::string_view s, bool plus_for_space) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.push_back(ch);
        } else if (c == ' ' && plus_for_space) {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xF]);
        }
    }
    return out;
}

std::string percent_decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only a percent sign with two hex digits after it is decoded: "%41" gives 4 * 16 + 1 =
        // 65, which is 'A'. Anything else, such as "%4" at the end, is kept as written.
        if (s[i] == '%' && i + 2 < s.size() && text::hex_value(s[i + 1]) >= 0 && text::hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(text::hex_value(s[i + 1]) * 16 + text::hex_value(s[i + 2])));
            i += 2;
        } else if (s[i] == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(s[i]);
        }
    }
    // Escapes can spell any bytes, so the result is checked again and repaired when it is not
    // valid UTF-8.
    return text::valid_utf8(out) ? out : text::decode_with_replacement(out);
}

} // namespace

std::string Response::header(std::string_view name) const {
    return find_header(headers, name);
}

Response fetch(const Request& request) {
    return run(request, nullptr);
}

Response fetch_lines(const Request& request, const std::function<bool(std::string_view line)>& on_line) {
    return run(request, &on_line);
}

Response fetch_data(const Request& request, const std::function<bool(std::string_view data)>& on_data) {
    return run(request, &on_data, true);
}

// Blocks while the system resolver works. The order of its answers is kept, and repeated addresses
// are dropped.
std::vector<std::string> resolve_all(const std::string& host) {
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0)
        throw HttpError(ErrorKind::Connect, "could not resolve \"" + host + "\": " + gai_strerror(rc));
    std::vector<std::string> addresses;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        char buf[NI_MAXHOST];
        if (getnameinfo(ai->ai_addr, ai->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        std::string address(buf);
        // An IPv6 scope suffix such as "%eth0" is cut off before the duplicate check, so one
        // address seen on two interfaces is listed once.
        if (auto zone = address.find('%'); zone != std::string::npos)
            address.erase(zone);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    // Freed before the check below, which may throw.
    freeaddrinfo(found);
    if (addresses.empty())
        throw HttpError(ErrorKind::Connect, "could not resolve \"" + host + "\": no addresses");
    return addresses;
}

std::optional<UrlParts> split_url(const std::string& url) {
    UrlHandle h;
    if (curl_url_set(h.u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    UrlParts parts;
    parts.scheme = ascii_lower(h.get(CURLUPART_SCHEME));
    parts.host = h.get(CURLUPART_HOST);
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    // A scheme without a known default port gives an empty text here, and so port 0.
    parts.port = std::atoi(h.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    parts.path = h.get(CURLUPART_PATH);
    if (parts.path.empty())
        parts.path = "/";
    return parts;
}

// Resolves as resolve_location does, but reports a bad base or reference by an absent result
// instead of an exception.
std::optional<std::string> join_url(const std::string& base, const std::string& reference) {
    UrlHandle h;
    if (curl_url_set(h.u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(h.u, CURLUPART_URL, escape_unsafe(reference).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    std::string joined = h.get(CURLUPART_URL);
    if (joined.empty())
        return std::nullopt;
    return joined;
}

std::string url_encode(std::string_view s) {
    return percent_encode(s, false);
}

std::string url_decode(std::string_view s) {
    return percent_decode(s, false);
}

std::string url_encode_form(std::string_view s) {
    return percent_encode(s, true);
}

std::string url_decode_form(std::string_view s) {
    return percent_decode(s, true);
}

} // namespace orvant::http

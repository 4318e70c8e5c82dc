/*
 * Stores a user's projects, series and illustrations as JSON files under one root folder, reading
 * them from disk at each call and keeping no copy in memory. A project is one file per area;
 * archiving moves it to a file named by a fresh id, and restoring brings it back through the same
 * archive and save steps. Series and illustrations are one list file each, changed by reading the
 * whole list, editing it and writing it back under a lock shared by all stores in the process.
 * Reads take no lock, and files that are absent or cannot be parsed read as empty or not found.
 */
#include "store/orvant_store.h"

#include "core/clock.h"
#include "core/error.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

#include <algorithm>
#include <mutex>
#include <openssl/rand.h>
#include <utility>
#include <vector>

namespace orvant::store {

namespace {

// Every read-modify-write of a series or illustration list, across every Store, goes through this one
// lock; re-entrant so an operation may call another that takes it.
std::recursive_mutex& list_lock() {
    // The lock is created on first use and orders the threads of this process only. It has to be
    // recursive because restore_project holds it while calling archive_project, which locks it
    // again; a plain mutex would deadlock there.
    static std::recursive_mutex lock;
    return lock;
}

// ASCII only: an accented letter fails the test. _safe relies on this when it narrows an accepted
// character to one char.
bool is_safe_char(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// Missing and null count as "not given".
bool lacks(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    return it == obj.end() || it->is_null();
}

// Truth as the window's loosely typed records mean it: null, false, 0, "" and empty containers are false.
bool truthy(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return v.get<bool>();
    case Json::value_t::string:
        return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return !v.empty();
    // Numbers are tested by kind so that 0.0 and 0 are both false. An unsigned value too large for
    // long long still converts to something other than zero, so the shared integer test below
    // holds for it.
    case Json::value_t::number_float:
        return v.get<double>() != 0.0;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return v.get<long long>() != 0;
    default:
        return true;
    }
}

// Returns a copy, and null both for an absent key and for a value that is not an object, so
// project_summary can look inside parts of a record without checking their shape first.
Json member_or_null(const Json& obj, std::string_view key) {
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? Json(nullptr) : *it;
}

// The id of a stored object matches when it is that text.
bool has_id(const Json& obj, std::string_view id) {
    // Text ids only: a stored number 5 does not match "5". same_id, used by the upserts, compares
    // JSON values instead.
    if (!obj.is_object())
        return false;
    auto it = obj.find("id");
    return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

// A stored list; a file holding anything else reads as empty.
Json read_list(const fs::path& path) {
    // A list file that does not exist yet reads as [], which is how the first upsert for a user
    // comes to create it.
    Json list = read_json(path, Json::array());
    return list.is_array() ? list : Json::array();
}

// An id that is null, "", 0 or absent is replaced; any other id sent by the caller is kept,
// whatever its type, and decides which stored entry an upsert replaces.
void ensure_id(Json& obj) {
    if (!truthy(member_or_null(obj, "id")))
        obj["id"] = _new_id();
}

// The upserts call this before anything else. Without it a null would pass, since assigning
// obj["id"] turns a JSON null into an object and a record with nothing but generated fields would
// be stored.
void require_object(const Json& value, std::string_view what) {
    if (!value.is_object())
        throw OrvantError("the " + std::string(what) + " to store is not a JSON object");
}

std::string joined_texts(const Json& obj, std::string_view key) {
    std::vector<std::string> parts;
    for (const auto& v : json_text::get_array(obj, key))
        if (v.is_string())
            parts.push_back(v.get<std::string>());
    return text::join(parts, " ");
}

// Non-overlapping occurrences, as str.count counts them.
std::size_t count_occurrences(std::string_view haystack, std::string_view needle) {
    std::size_t n = 0;
    // The search resumes after the whole match, so "aa" is found twice in "aaaa", at 0 and 2. The
    // needle must not be empty: the position would then never advance and the loop would not end.
    for (auto pos = haystack.find(needle); pos != std::string_view::npos;
         pos = haystack.find(needle, pos + needle.size()))
        ++n;
    return n;
}

} // namespace

// Turns a user or area name into one file name part: characters outside the accepted set become
// "_", then underscores at both ends are cut. "Anna Lee!" becomes "Anna_Lee_" and then "Anna_Lee".
// A name with nothing left, the empty one included, becomes "user". The same cleaning must be
// applied when saving and when looking up, or the file is not found.
std::string _safe(std::string_view name) {
    std::string out;
    for (char32_t c : text::to_u32(name)) {
        if (is_safe_char(c))
            out.push_back(static_cast<char>(c));
        else
            out.push_back('_');
    }
    auto first = out.find_first_not_of('_');
    if (first == std::string::npos)
        return "user";
    auto last = out.find_last_not_of('_');
    return out.substr(first, last - first + 1);
}

std::string _now() {
    return clock::now_iso();
}

// Six random bytes written as twelve lowercase hex digits, high half first: 0x3f gives "3f".
// is_archive_id accepts exactly this form, so a change of length or alphabet here must be made
// there too, or archived projects can no longer be listed, restored or deleted.
std::string _new_id() {
    unsigned char bytes[6];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw OrvantError("could not make an identifier: the random source failed");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id.push_back(HEX[b >> 4]);
        id.push_back(HEX[b & 0x0f]);
    }
    return id;
}

// The fallback stands in both for a file that could not be read and for one that does not parse;
// callers cannot tell the two apart. Those that need an object pass null and then test
// is_object().
Json read_json(const fs::path& path, const Json& fallback) {
    auto bytes = files::read_bytes(path);
    if (!bytes)
        return fallback;
    auto parsed = json_text::parse(*bytes);
    return parsed ? *parsed : fallback;
}

void write_json(const fs::path& path, const Json& value) {
    // get_series, load_state and the listings read without the lock, so the file has to be
    // replaced as a whole for them not to meet a half-written one.
    files::write_atomic(path, json_text::store(value), {.mode = 0644});
}

namespace {

// The entry of a stored list whose id is `id`.
Json::iterator same_id(Json& list, const Json& id) {
    // Finds the first match, comparing ids as JSON values, so 5 and "5" differ. The contains()
    // test must come first: reading an absent key through a const object is undefined behaviour in
    // this JSON library.
    return std::find_if(list.begin(), list.end(),
                        [&](const Json& s) { return s.is_object() && s.contains("id") && s["id"] == id; });
}

// Removes every entry with this id from the stored list at `path`.
Json delete_from_list(const fs::path& path, std::string_view id) {
    // The lock covers both the read and the write, so an entry added by another thread in between
    // is not lost. An id that matches nothing still answers ok and rewrites the list, and entries
    // that are not objects are kept.
    std::lock_guard guard(list_lock());
    Json list = read_list(path);
    Json kept = Json::array();
    for (auto& entry : list)
        if (!has_id(entry, id))
            kept.push_back(std::move(entry));
    write_json(path, kept);
    return {{"ok", true}};
}

} // namespace

// ---- Store ----------------------------------------------------------------------------------------

Store::Store(fs::path root, clock::Clock clock) : m_root(std::move(root)), m_clock(std::move(clock)) {}

// The user name is cleaned here, so the path methods below take it raw. Area names are not
// covered: each caller passes them through _safe itself.
fs::path Store::user_dir(std::string_view user) const {
    return m_root / "users_data" / _safe(user);
}
fs::path Store::projects_dir(std::string_view user) const {
    return user_dir(user) / "projects";
}
fs::path Store::archive_dir(std::string_view user) const {
    return user_dir(user) / "archive";
}
fs::path Store::series_path(std::string_view user) const {
    return user_dir(user) / "series.json";
}
fs::path Store::illustrations_path(std::string_view user) const {
    return user_dir(user) / "illustrations.json";
}

// Replaces whatever the area held before. The time is stored twice: "saved" as text for display,
// and "ts" as a number by which list_projects sorts.
Json Store::save_state(std::string_view user, std::string_view area, const Json& snapshot) const {
    std::string safe_area = _safe(area);
    Json record = {
        {"area", safe_area}, {"snapshot", snapshot}, {"saved", m_clock.now_iso()}, {"ts", m_clock.epoch_seconds_f()}};
    write_json(projects_dir(user) / (safe_area + ".json"), record);
    return {{"ok", true}};
}

// No result means no file, no object or no "snapshot" member. A snapshot stored as null is still
// returned, as a JSON null.
std::optional<Json> Store::load_state(std::string_view user, std::string_view area) const {
    Json record = read_json(projects_dir(user) / (_safe(area) + ".json"), nullptr);
    if (!record.is_object())
        return std::nullopt;
    auto it = record.find("snapshot");
    if (it == record.end())
        return std::nullopt;
    return *it;
}

namespace {

// {topic, title, saved, ts} of a project record, as the listings show it.
Json project_summary(const Json& record) {
    // Serves current and archived records alike, since both keep snapshot, saved and ts at the top
    // level. The topic comes from the snapshot and, when that is empty, from its session: topic ""
    // with session topic "Hope" gives "Hope". The title comes from the session only.
    Json snapshot = json_text::get_object(record, "snapshot");
    Json session = json_text::get_object(snapshot, "session");
    Json topic = member_or_null(snapshot, "topic");
    if (!truthy(topic))
        topic = member_or_null(session, "topic");
    Json title = member_or_null(session, "title");
    Json saved = member_or_null(record, "saved");
    Json ts = member_or_null(record, "ts");
    return {{"topic", truthy(topic) ? topic : Json("")},
            {"title", truthy(title) ? title : Json("")},
            {"saved", truthy(saved) ? saved : Json("")},
            {"ts", truthy(ts) ? ts : Json(0)}};
}

// Archive ids are the store's own identifiers; anything else names no archived project (and no path).
bool is_archive_id(std::string_view id) {
    return id.size() == 12 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// project_summary passes on a "ts" of any type, so one that is not a number counts as 0 here and
// sorts behind the dated projects.
double ts_of(const Json& entry) {
    auto it = entry.find("ts");
    return it != entry.end() && it->is_number() ? it->get<double>() : 0.0;
}

} // namespace

Json Store::list_states(std::string_view user) const {
    Json out = Json::object();
    std::error_code ec;
    // With the error code overload, a user who has no projects folder yet gets an empty object
    // instead of an exception. A failure while stepping on ends the loop with what was found so
    // far.
    fs::directory_iterator it(projects_dir(user), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // A separate error code, so that a file whose type cannot be read is skipped without
        // ending the loop, which stops on ec.
        std::error_code kind_ec;
        if (p.extension() != ".json" || !it->is_regular_file(kind_ec))
            continue;
        Json record = read_json(p, nullptr);
        if (!record.is_object())
            continue;
        out[p.stem().string()] = project_summary(record);
    }
    return out;
}

Json Store::archive_project(std::string_view user, std::string_view area) const {
    std::lock_guard guard(list_lock());
    const std::string safe_area = _safe(area);
    const fs::path current = projects_dir(user) / (safe_area + ".json");
    Json record = read_json(current, nullptr);
    // The tests below run in this order on purpose: the iterator may only be followed once the
    // record is known to be an object that has a snapshot. An empty snapshot is not worth
    // archiving; the answer is then ok: false and the current file stays.
    auto snapshot = record.is_object() ? record.find("snapshot") : record.end();
    if (!record.is_object() || snapshot == record.end() || !snapshot->is_object() || snapshot->empty())
        return {{"ok", false}};
    const std::string id = _new_id();
    Json summary = project_summary(record);
    Json archived = {{"id", id},
                     {"area", safe_area},
                     {"title", summary["title"]},
                     {"topic", summary["topic"]},
                     {"saved", summary["saved"]},
                     {"ts", summary["ts"]},
                     {"archived", m_clock.now_iso()},
                     {"snapshot", *snapshot}};
    // Written before the current file goes: a crash in between leaves the project twice, never nowhere.
    write_json(archive_dir(user) / (id + ".json"), archived);
    std::error_code ec;
    fs::remove(current, ec);
    if (ec)
        throw OrvantError("could not clear \"" + current.string() + "\": " + ec.message());
    return {{"ok", true}, {"id", id}};
}

Json Store::list_projects(std::string_view user, std::optional<std::string_view> area) const {
    // Cleaned like the area stored in the record, so the name the caller saved under also works as
    // the filter.
    const std::optional<std::string> wanted = area ? std::optional(_safe(*area)) : std::nullopt;
    std::vector<Json> found;
    std::error_code ec;
    for (fs::directory_iterator it(archive_dir(user), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code kind_ec;
        if (p.extension() != ".json" || !is_archive_id(p.stem().string()) || !it->is_regular_file(kind_ec))
            continue;
        Json record = read_json(p, nullptr);
        if (!record.is_object())
            continue;
        const std::string record_area = json_text::get_string(record, "area");
        if (wanted && record_area != *wanted)
            continue;
        Json summary = project_summary(record);
        // The id is taken from the file name, not from the record, because restore_project and
        // delete_project build the path from it.
        found.push_back({{"id", p.stem().string()},
                         {"area", record_area},
                         {"title", summary["title"]},
                         {"topic", summary["topic"]},
                         {"saved", summary["saved"]},
                         {"ts", summary["ts"]}});
    }
    // Latest save first, by the time carried over from the project and not the time of archiving.
    // Equal times fall back to the id, so the result does not depend on the order in which the
    // folder is read.
    std::stable_sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
        if (ts_of(a) != ts_of(b))
            return ts_of(a) > ts_of(b);
        return a["id"].get<std::string>() < b["id"].get<std::string>();
    });
    Json out = Json::array();
    for (auto& entry : found) {
        // Needed only for the sort above; it is not part of the answer.
        entry.erase("ts");
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<Json> Store::restore_project(std::string_view user, std::string_view id) const {
    if (!is_archive_id(id))
        return std::nullopt;
    std::lock_guard guard(list_lock());
    const fs::path path = archive_dir(user) / (std::string(id) + ".json");
    Json record = read_json(path, nullptr);
    if (!record.is_object())
        return std::nullopt;
    Json snapshot = json_text::get_object(record, "snapshot");
    std::string area = json_text::get_string(record, "area");
    if (area.empty())
        area = "sermon";
    // The area's present project is archived under a new id before save_state overwrites its file,
    // so restoring swaps the two. An ok: false here just means there was nothing to keep. The
    // restored project's own archive file goes last, so a failure in an earlier step leaves it in
    // place.
    archive_project(user, area);
    save_state(user, area, snapshot);
    std::error_code ec;
    fs::remove(path, ec); // left behind, it would only list once more
    return Json{{"ok", true}, {"snapshot", snapshot}};
}

Json Store::delete_project(std::string_view user, std::string_view id) const {
    // A malformed id, or one whose file is already gone, still answers ok: removing an absent file
    // is no error. Only a removal that really fails throws.
    if (is_archive_id(id)) {
        std::lock_guard guard(list_lock());
        std::error_code ec;
        fs::remove(archive_dir(user) / (std::string(id) + ".json"), ec);
        if (ec)
            throw OrvantError("could not remove the archived project " + std::string(id) + ": " + ec.message());
    }
    return {{"ok", true}};
}

Json Store::get_series(std::string_view user) const {
    return read_list(series_path(user));
}

Json Store::upsert_series(std::string_view user, Json series) const {
    require_object(series, "series");
    std::lock_guard guard(list_lock());
    Json list = read_list(series_path(user));
    ensure_id(series);
    if (!truthy(member_or_null(series, "created")))
        series["created"] = m_clock.now_iso();
    series["updated"] = m_clock.now_iso();
    // A match is replaced as a whole and nothing is carried over from it, unlike in
    // upsert_illustration: the caller has to send "created" back to keep it. The returned object
    // includes the id and times filled in here.
    auto it = same_id(list, series["id"]);
    if (it != list.end())
        *it = series;
    else
        list.push_back(series);
    write_json(series_path(user), list);
    return series;
}

Json Store::delete_series(std::string_view user, std::string_view id) const {
    return delete_from_list(series_path(user), id);
}

Json Store::series_usage(std::string_view user, std::string_view id) const {
    Json images = Json::array(), illustrations = Json::array(), passages = Json::array();
    // An unknown id gives three empty lists. "n" is passed on as stored, or as null when the week
    // has none, and used illustrations are passed on in whatever form the week holds them.
    for (const auto& series : get_series(user)) {
        if (!has_id(series, id))
            continue;
        for (const auto& week : json_text::get_array(series, "weeks")) {
            if (!week.is_object())
                continue;
            Json n = member_or_null(week, "n");
            std::string image = json_text::get_string(week, "governingImage");
            if (!image.empty())
                images.push_back({{"week", n}, {"image", image}});
            for (const auto& used : json_text::get_array(week, "illustrationsUsed"))
                illustrations.push_back({{"week", n}, {"illustration", used}});
            std::string passage = json_text::get_string(week, "topic");
            if (!passage.empty())
                passages.push_back({{"week", n}, {"passage", passage}});
        }
    }
    return {{"images", images}, {"illustrations", illustrations}, {"passages", passages}};
}

Json Store::search_illustrations(std::string_view user, std::string_view query) const {
    Json items = read_list(illustrations_path(user));
    std::string q = text::lower(text::strip(query));
    Json out = Json::array();

    // Without a query the whole list is returned, newest first. The times are compared as text,
    // which follows time order as long as they share one ISO format; items without one come last.
    if (q.empty()) {
        std::vector<std::pair<std::string, const Json*>> order;
        for (const auto& item : items)
            if (item.is_object())
                order.emplace_back(json_text::get_string(item, "created"), &item);
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [created, item] : order)
            out.push_back(*item);
        return out;
    }

    auto tokens = text::split_ws(q);
    // Holds pointers into items, which must therefore stay unchanged until the results are copied
    // out.
    std::vector<std::pair<std::size_t, const Json*>> scored;
    for (const auto& item : items) {
        if (!item.is_object())
            continue;
        std::string title = text::lower(json_text::get_string(item, "title"));
        std::string tags = text::lower(joined_texts(item, "tags"));
        std::string haystack = text::lower(text::join(
            {json_text::get_string(item, "title"), json_text::get_string(item, "text"),
             json_text::get_string(item, "source"), joined_texts(item, "tags"), joined_texts(item, "scriptureRefs")},
            " "));
        std::size_t score = 0;
        bool in_title = false, in_tags = false;
        for (const auto& token : tokens) {
            score += count_occurrences(haystack, token);
            in_title = in_title || text::contains(title, token);
            in_tags = in_tags || text::contains(tags, token);
        }
        // One matching word is enough, and each bonus counts once however many words hit. For
        // "grace hope", title "Grace" and text "hope and grace", the words occur 2 + 1 times and
        // the title adds 5, giving 8. Equal scores keep their stored order.
        score += (in_title ? 5 : 0) + (in_tags ? 3 : 0);
        if (score > 0)
            scored.emplace_back(score, &item);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [score, item] : scored)
        out.push_back(*item);
    return out;
}

Json Store::upsert_illustration(std::string_view user, Json item) const {
    require_object(item, "illustration");
    std::lock_guard guard(list_lock());
    Json list = read_list(illustrations_path(user));
    ensure_id(item);
    // Only an absent or null value is filled in, so an empty text sent as "created" stays. For an
    // item already stored, "created" and "usages" are overridden again below, whereas absent tags
    // do become an empty list.
    if (lacks(item, "created"))
        item["created"] = m_clock.now_iso();
    if (lacks(item, "usages"))
        item["usages"] = Json::array();
    if (lacks(item, "tags"))
        item["tags"] = Json::array();
    auto it = same_id(list, item["id"]);
    if (it != list.end()) {
        // The stored creation time and usages win over those sent, so an editor saving an older
        // copy cannot drop usages added by record_usage meanwhile. The contains() test keeps the
        // lookup from inserting a null for an absent key.
        for (const char* kept : {"created", "usages"})
            if (it->contains(kept))
                item[kept] = (*it)[kept];
        *it = item;
    } else {
        list.push_back(item);
    }
    write_json(illustrations_path(user), list);
    return item;
}

Json Store::delete_illustration(std::string_view user, std::string_view id) const {
    return delete_from_list(illustrations_path(user), id);
}

Json Store::record_usage(std::string_view user, std::string_view id, const Json& usage) const {
    std::lock_guard guard(list_lock());
    Json list = read_list(illustrations_path(user));
    auto it = std::find_if(list.begin(), list.end(), [&](const Json& item) { return has_id(item, id); });
    if (it == list.end())
        return {{"ok", false}, {"error", "not found"}};
    std::string date = json_text::get_string(usage, "date");
    // The first ten characters of an ISO time are its date, YYYY-MM-DD.
    if (date.empty())
        date = m_clock.now_iso().substr(0, 10);
    // A reference into the list, so the usage added below is part of what gets written. An absent
    // member is created as null by this lookup and, like any other value that is not an array,
    // replaced with an empty list.
    Json& usages = (*it)["usages"];
    if (!usages.is_array())
        usages = Json::array();
    usages.push_back({{"sermon", json_text::get_string(usage, "sermon")},
                      {"date", date},
                      {"audience", json_text::get_string(usage, "audience")},
                      {"note", json_text::get_string(usage, "note")}});
    write_json(illustrations_path(user), list);
    return {{"ok", true}, {"usages", usages}};
}

} // namespace orvant::store

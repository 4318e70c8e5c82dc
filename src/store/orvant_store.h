#pragma once

// The study store: an autosaved project per writing area, sermon series and the illustration bank,
// kept as JSON files under <root>/users_data/<user>/ and always replaced whole.

#include "core/clock.h"
#include "core/json_text.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvant::store {

namespace fs = std::filesystem;

inline constexpr std::string_view DEFAULT_USER = "local";

// A name usable as one path component: anything but ASCII letters, digits, "_", "." and "-" becomes
// "_", underscores are trimmed from both ends, and an empty result is "user".
std::string _safe(std::string_view name);
// Local time as 2026-12-20T22:16:20.
std::string _now();
// 12 lower-case hex characters from a strong random source.
std::string _new_id();

// The parsed file, or `fallback` when it is missing, unreadable or not JSON.
Json read_json(const fs::path& path, const Json& fallback);
// Replaces the file atomically and durably (files::write_atomic). Throws OrvantError; the previous
// file is then left as it was.
void write_json(const fs::path& path, const Json& value);

class Store {
public:
    // `root` is the data directory; nothing is created until the first write. `clock` gives the times
    // written into the records.
    explicit Store(fs::path root, clock::Clock clock = {});
    const fs::path& root() const { return m_root; }

    Json save_state(std::string_view user, std::string_view area, const Json& snapshot) const;
    // The stored snapshot; absent when there is no readable record.
    std::optional<Json> load_state(std::string_view user, std::string_view area) const;
    // {area file name: {topic, title, saved, ts}} in the folder listing's order.
    Json list_states(std::string_view user) const;

    // Earlier projects, kept whole beside the current one of each area. Archiving moves the current
    // project of `area` into the archive: {"ok": true, "id"}, or {"ok": false} when there is none.
    Json archive_project(std::string_view user, std::string_view area) const;
    // The archived projects (of `area` when given), newest first, each {id, area, title, topic, saved}.
    Json list_projects(std::string_view user, std::optional<std::string_view> area = std::nullopt) const;
    // Makes an archived project current again (archiving the current one of its area first) and takes it
    // out of the archive: {"ok": true, "snapshot"}; absent when no archived project has that id.
    std::optional<Json> restore_project(std::string_view user, std::string_view id) const;
    Json delete_project(std::string_view user, std::string_view id) const;

    Json get_series(std::string_view user) const;
    Json upsert_series(std::string_view user, Json series) const;
    Json delete_series(std::string_view user, std::string_view id) const;
    // {images, illustrations, passages} already used by the weeks of that series.
    Json series_usage(std::string_view user, std::string_view id) const;

    Json search_illustrations(std::string_view user, std::string_view query) const;
    Json upsert_illustration(std::string_view user, Json item) const;
    Json delete_illustration(std::string_view user, std::string_view id) const;
    // {"ok": true, "usages": [...]} or {"ok": false, "error": "not found"}.
    Json record_usage(std::string_view user, std::string_view id, const Json& usage) const;

    fs::path user_dir(std::string_view user) const;
    fs::path projects_dir(std::string_view user) const;
    fs::path archive_dir(std::string_view user) const;
    fs::path series_path(std::string_view user) const;
    fs::path illustrations_path(std::string_view user) const;

private:
    fs::path m_root;
    clock::Clock m_clock;
};

} // namespace orvant::store

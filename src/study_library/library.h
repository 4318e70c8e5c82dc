#pragma once

// The study library: a folder tree of Markdown notes and the lookups over it. A Library holds one root
// and its folder constants; the module functions below work on the default library, whose root is fixed
// on first use. Every lookup reads the notes afresh; only the lexicon maps are kept once loaded.

#include "core/json_text.h"
#include "study_library/books.h"
#include "study_library/notes.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvant::study_library {

namespace fs = std::filesystem;

// Folder constants derived from one library root.
struct LibraryPaths {
    explicit LibraryPaths(fs::path root);
    fs::path VAULT;
    fs::path VAULT_KJV;
    fs::path VAULT_COMMENTARIES;
    fs::path VAULT_LEXICON;
    fs::path VAULT_DICT;
    fs::path VAULT_TOPICAL;
    fs::path VAULT_BAPTIST;
    fs::path VAULT_SERMONS;
    fs::path VAULT_SERMON_SOURCES;
    fs::path VAULT_SYSTEMATIC;
    fs::path VAULT_HISTORY;
    fs::path VAULT_BOOK_INTRO;
    fs::path VAULT_UPLOADS;
    fs::path VAULT_EXPORTS;
};

inline constexpr std::string_view DEFAULT_V2_URL = "http://127.0.0.1:7474";

struct SearchHit {
    fs::path path;
    std::string snippet;
    std::size_t score = 0; // occurrences of the query words, as ranked
    bool operator==(const SearchHit&) const = default;
};

struct CommentaryEntry {
    std::string commentator;
    std::string section;
};

struct SermonSource {
    std::string title;
    std::string author;
    std::string denomination;
    int tier = 2;
    std::string excerpt;
};

struct StrongsEntry {
    std::string lemma;
    std::string translit;
    std::string def;
    std::string kjv;
};

struct DictEntry {
    std::string dictionary; // the dictionary's folder name
    std::string headword;
    std::string body;
};

// A topical entry or a theme note: heading and body.
struct TopicEntry {
    std::string heading;
    std::string body;
};

// Preference rank of a commentator: the position of the first preference fragment the lower-cased name
// contains, or the list's length for names that contain none.
int _comm_rank(std::string_view commentator);

class Library {
public:
    // v2_url: the study-index service address; scripture: the Bible text component, when there is one.
    explicit Library(fs::path root, std::string v2_url = std::string(DEFAULT_V2_URL),
                     std::shared_ptr<const ScriptureComponent> scripture = nullptr);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const LibraryPaths& paths() const { return m_paths; }
    const fs::path& root() const { return m_paths.VAULT; }

    // The Bible text component, or null.
    const ScriptureComponent* scripture() const { return m_scripture.get(); }
    std::string scripture_block(std::string_view text) const {
        return study_library::scripture_block(m_scripture.get(), text);
    }
    std::string inject_scripture(std::string_view text) const {
        return study_library::inject_scripture(m_scripture.get(), text);
    }

    // ---- search and commentaries -----------------------------------------------------------------
    // The hits carry snippets unless asked for counts alone (every scoring note, as a count listing).
    enum class Snippets { Make, Skip };
    std::vector<SearchHit> vault_search(std::string_view query, std::size_t max_hits = 6,
                                        Snippets snippets = Snippets::Make) const;
    std::vector<CommentaryEntry> commentary_on(std::string_view book, int chapter, std::size_t cap = 6000,
                                               std::optional<std::size_t> limit = std::nullopt) const;
    std::string commentary_citation(std::string_view book, std::string_view commentator) const;
    // commentary_citation for every commentator of the book at once, reading each note one time.
    std::map<std::string, std::string, std::less<>> commentary_citations(std::string_view book) const;
    std::string crossrefs_for(std::string_view book, int chapter, std::size_t cap = 2500) const;
    // True when crossrefs_for finds something for some chapter. Stops at the first chapter note with
    // cross-references; a library without any has each KJV chapter note read once.
    bool holds_crossrefs() const;
    std::vector<SermonSource> sermon_sources(std::string_view task, std::size_t cap_each = 2600,
                                             std::size_t max_notes = 2) const;
    // Never throws: any failure of the study-index service gives the empty text.
    std::string v2_findings(std::string_view scope, int k = 3, double timeout = 12.0, std::size_t cap = 3500) const;

    // ---- lexicons and reference works -------------------------------------------------------------
    std::vector<std::pair<std::string, StrongsEntry>> strongs_lookup(std::string_view query) const;
    std::string _fmt_strongs(std::string_view key, const StrongsEntry& entry) const;
    // Entries whose King James rendering holds an English word: the word itself, or its stem less a
    // common ending ("loved" finds "love(-ed)"), as the start of a word of the rendering. Entries of the
    // preferred letter ("G" or "H", none when empty) first, then map order; at most max_entries.
    std::vector<std::pair<std::string, StrongsEntry>> strongs_by_rendering(std::string_view word, char preferred = 0,
                                                                           std::size_t max_entries = 8) const;
    std::optional<TopicEntry> _section(const fs::path& folder, std::string_view term, std::size_t cap,
                                       bool loose) const;
    std::optional<DictEntry> dict_lookup(std::string_view term) const;
    std::optional<TopicEntry> topic_lookup(std::string_view theme) const;
    std::vector<std::string> _proper_nouns(std::string_view text, std::size_t limit = 3) const;
    std::optional<TopicEntry> auto_topic(std::string_view text) const;
    std::string book_intro_for(std::string_view book, std::size_t cap = 2200) const;
    std::optional<TopicEntry> _theme_best(const fs::path& folder, std::string_view text, std::size_t cap,
                                          int min_score) const;
    std::optional<TopicEntry> systematic_for(std::string_view text, std::size_t cap = 2000) const;

    // Names (without ".md") of the doctrine works directly in the tradition folder, sorted, without its
    // index note.
    std::vector<std::string> _tradition_works() const;

private:
    struct StrongsMap;
    const StrongsMap* _lex() const;
    const std::map<std::string, std::string, std::less<>>& hebrew_lexicon() const;
    const std::map<std::string, std::string, std::less<>>& greek_lexicon() const;

    LibraryPaths m_paths;
    std::string m_v2_url;
    std::shared_ptr<const ScriptureComponent> m_scripture;

    // Filled once and then only read. The Strong's map is retried while both files are missing.
    mutable std::mutex m_lex_mutex;
    mutable std::atomic<const StrongsMap*> m_lex{nullptr};
    mutable std::unique_ptr<StrongsMap> m_lex_owner;
    mutable std::once_flag m_hebrew_once;
    mutable std::once_flag m_greek_once;
    mutable std::map<std::string, std::string, std::less<>> m_hebrew;
    mutable std::map<std::string, std::string, std::less<>> m_greek;
};

} // namespace orvant::study_library

#pragma once
// Reading installed SWORD modules. libsword stays behind this header: callers see raw entries as text.
//
// Modules are never loaded through the system's own configuration: every module's .conf is copied into a
// private folder first, with its data path pointed back at the installed files and with a driver that
// does not fit the index files on disk corrected (Debian's mhcc.conf names zCom4 for files in zCom layout).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvant::starter_library {

namespace fs = std::filesystem;

// One verse (or one intro) of a verse-keyed module as stored, markup included.
struct RawVerse {
    int chapter = 0; // 0 = the book's introduction
    int verse = 0;   // 0 = the chapter's introduction
    int last = 0;    // last verse of a run of linked verses sharing this entry (commentaries); = verse otherwise
    std::string markup;
};

struct RawDictEntry {
    std::string key;
    std::string markup;
};

// The folders searched for modules (each holding mods.d/): SWORD_PATH, ~/.sword, /usr/share/sword,
// /usr/local/share/sword, the ones that exist, in this order.
std::vector<fs::path> default_sword_roots();

class SwordLibrary {
public:
    // Collects the modules of the given roots (the first root that has a module name wins). Never throws
    // for a missing or odd module: those are simply not available.
    explicit SwordLibrary(const std::vector<fs::path>& roots);
    ~SwordLibrary();
    SwordLibrary(const SwordLibrary&) = delete;
    SwordLibrary& operator=(const SwordLibrary&) = delete;

    bool has(const std::string& module) const;
    // Lines such as "MHCC: driver zCom4 does not fit its 10-byte index records; read as zCom".
    const std::vector<std::string>& corrections() const { return m_corrections; }

    // Chapters of a book in the module's versification (0 when the module does not have the book).
    int chapter_count(const std::string& module, const std::string& osis_book) const;
    // Every non-empty verse of a Bible text, in order.
    std::vector<RawVerse> bible_book(const std::string& module, const std::string& osis_book) const;
    // Every non-empty entry of a commentary on a book, in order: intros first where present, linked
    // verses folded into one entry with its verse range.
    std::vector<RawVerse> commentary_book(const std::string& module, const std::string& osis_book) const;
    // Every entry of a dictionary module, in key order.
    std::vector<RawDictEntry> dictionary(const std::string& module) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::vector<std::string> m_corrections;
};

} // namespace orvant::starter_library

#pragma once

// The Bible text component: the library's own King James text (the folder verification reads) and the
// World English Bible beside it when the library has one. It recognises the Scripture references in a
// free text and gives a reference's passage ready to quote, or a message a reader can be shown as it is.
// Verse text is read through the verification chapter store, which takes the markup off verse lines.

#include "core/json_text.h"
#include "core/settings.h"
#include "study_library/notes.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::verify {
class ChapterStore;
}

namespace orvant::bible {

namespace fs = std::filesystem;

// Book (canonical name), chapter, and the verses from first_verse to last_verse; last_chapter passes
// chapter when a range runs on into a later chapter. No verse: the whole chapter.
struct PassageRef {
    std::string book;
    int chapter = 0;
    std::optional<int> first_verse;
    int last_chapter = 0;
    std::optional<int> last_verse;
    bool operator==(const PassageRef&) const = default;
};

// "John 3", "John 3:16", "John 3:16-17", "John 3:35-4:2".
std::string reference_text(const PassageRef& ref);
// A reference as a reader types it: book names and abbreviations in any letter case, "Book Ch",
// "Book Ch:V", "Book Ch:V-V", "Book Ch:V-Ch:V"; a number after a one-chapter book is its verse.
std::optional<PassageRef> parse_reference(std::string_view typed);
// The references named in a free text, in order, each once: the study library's book names and
// abbreviations (as written, case kept) followed by a chapter and, optionally, verses.
std::vector<PassageRef> find_references(std::string_view text);

struct Verse {
    int chapter = 0;
    int number = 0;
    std::string text;
};

// The most verses one lookup gives; a longer passage is cut and says so on its reference line.
inline constexpr std::size_t MAX_VERSES = 60;

class Bible final : public study_library::ScriptureComponent {
public:
    struct Folders {
        fs::path kjv;         // <library>/Bible/KJV (or ORVANT_VAULT_KJV)
        fs::path program_kjv; // the program's own "kjv" folder, as verification reads it
        fs::path web;         // <library>/Bible/WEB
    };
    explicit Bible(Folders folders);
    ~Bible() override;
    // The folders of the settings of this process.
    static std::shared_ptr<Bible> from_settings(const settings::Settings& s);

    // Whether the KJV folder holds chapters (asked of the disk again until it does).
    bool available() const override;
    // "KJV", and "WEB" when its folder holds chapters.
    std::vector<std::string> translations() const;

    // Reference texts of find_references: what the exact-Scripture block looks up.
    std::vector<std::string> references(std::string_view text) const override;
    // {"text"} with the reference line ("John 3:16-17 (KJV)") and one numbered line per verse, or
    // {"error"}: "no such verse: John 3:99", "WEB is not in your library", ...
    study_library::ScriptureLookup lookup(std::string_view reference, std::string_view translation) const override;
    Json lookup_json(std::string_view reference, std::string_view translation) const;

    // Verse by verse, for a pane: the verses of the reference (at most MAX_VERSES), empty when the
    // translation or the chapter is not on file.
    std::vector<Verse> verses(const PassageRef& ref, std::string_view translation) const;
    // The numbered verses of one chapter; empty when not on file.
    std::vector<Verse> chapter(std::string_view book, int chapter, std::string_view translation) const;

private:
    std::vector<Verse> collect(const PassageRef& ref, std::string_view translation, std::size_t limit) const;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvant::bible

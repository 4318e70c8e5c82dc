#pragma once

// The settings of the study library that name persons and their works: the commentators the user
// prefers and the reference works kept in the library. They are kept together here so that a user of
// another tradition changes one file.

#include <array>
#include <string_view>

namespace orvant::study_library {

// Surname fragments, most preferred first, compared lower-cased by containment. The user's tradition
// (Baptist) comes first; "jamieson" stands twice on purpose (12th and 14th), the second copy never ranks.
inline constexpr std::array<std::string_view, 18> COMMENTARY_PREFERENCE = {
    "gill",   "spurgeon", "carroll",  "broadus", "robertson", "hovey", "fuller", "scofield", "henry",
    "barnes", "clarke",   "jamieson", "keil",    "jamieson",  "lange", "calvin", "ellicott", "poole"};

// The two Bible dictionaries, in the order they are consulted; each is a folder under Resources/Dictionaries.
inline constexpr std::array<std::string_view, 2> DICTIONARIES = {"Easton's Bible Dictionary",
                                                                 "Smith's Bible Dictionary"};

// The topical textbook: its folder under Resources/Topical and the titles used in block heads.
inline constexpr std::string_view TOPICAL_FOLDER = "Nave's Topical Bible";
inline constexpr std::string_view TOPICAL_SHORT_TITLE = "Nave's";
inline constexpr std::string_view TOPICAL_TITLE = "Nave's Topical Bible";

// The lexicons keyed by Strong's numbers, in Resources/Lexicon, and the labels of their lines.
inline constexpr std::string_view HEBREW_LEXICON_FILE = "bdb_hebrew.json";
inline constexpr std::string_view HEBREW_LEXICON_LABEL = "Brown-Driver-Briggs";
inline constexpr std::string_view GREEK_LEXICON_FILE = "thayer_greek.json";
inline constexpr std::string_view GREEK_LEXICON_LABEL = "Thayer's";

} // namespace orvant::study_library

#pragma once

// Reading rules shared by every reader of the library's Markdown notes: wiki links, field lines,
// front matter, and the optional exact-Scripture block.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::study_library {

// [[target|label]] → label, then [[target]] → target.
std::string _strip_links(std::string_view text);

// The first field line "name: value" anywhere in the note; surrounding double quotes dropped, trimmed;
// empty when absent.
std::string _field(std::string_view note, std::string_view name);
// The commentator field, read with its own pattern (quotes kept); absent when the note has none.
std::optional<std::string> _commentator_field(std::string_view note);
// The note without a front-matter block at its very start.
std::string _strip_front_matter(std::string_view note);

// A whole note as UTF-8 (undecodable bytes replaced). Absent when the file does not exist; throws
// OrvantError naming the path when it exists and cannot be read.
std::optional<std::string> _read_note(const std::filesystem::path& path);

// The optional Bible text component: finds the Scripture references in a text and gives the passage
// of one reference in a translation ("KJV", "WEB"), or an error message.
struct ScriptureLookup {
    std::string text;
    std::optional<std::string> error;
};

class ScriptureComponent {
public:
    virtual ~ScriptureComponent() = default;
    // Whether it has a text to give now (its Bible may be brought into the library after start).
    virtual bool available() const { return true; }
    virtual std::vector<std::string> references(std::string_view text) const = 0;
    virtual ScriptureLookup lookup(std::string_view reference, std::string_view translation) const = 0;
};

inline constexpr std::string_view SCRIPTURE_HEADER =
    "[Exact Scripture text from the local Bible — quote from THIS, do not rely on memory. NKJV is preferred but "
    "not stored locally; use KJV as the quoting default and note where NKJV may differ if relevant:]";

// The exact-Scripture block for the references in a text: empty without a component (null) or when no
// reference could be looked up.
std::string scripture_block(const ScriptureComponent* component, std::string_view text);
// The text followed by its exact-Scripture block.
std::string inject_scripture(const ScriptureComponent* component, std::string_view user_text);

} // namespace orvant::study_library

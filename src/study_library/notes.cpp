/*
 * Reads Markdown notes and takes them apart: links, front matter fields and the text as valid
 * UTF-8. The patterns are compiled once and kept for later calls. The last two functions put Bible
 * texts from a scripture component, which may be null, after a given text.
 */
#include "study_library/notes.h"

#include "core/error.h"
#include "core/files.h"
#include "core/regex.h"
#include "core/text.h"
#include "study_library/books.h"

#include <map>
#include <mutex>
#include <system_error>

namespace orvant::study_library {

// Labelled links must go first: "[[John 3|see]]" becomes "see", whereas the plain pattern alone
// would leave "John 3|see".
std::string _strip_links(std::string_view text) {
    static const Regex labelled(R"(\[\[[^\]|]*\|([^\]]*)\]\])");
    static const Regex plain(R"(\[\[([^\]]*)\]\])");
    if (text.find("[[") == std::string_view::npos)
        return std::string(text);
    return plain.replace(labelled.replace(text, "\\1"), "\\1");
}

std::string _field(std::string_view note, std::string_view name) {
    // Few distinct field names are ever asked for; their patterns are compiled once each.
    static std::mutex mutex;
    static std::map<std::string, Regex, std::less<>> patterns;
    const Regex* re = nullptr;
    {
        // The lock covers finding and compiling only. A std::map does not move its elements on
        // insertion, so the pointer stays valid for the search after the lock is released.
        std::lock_guard lock(mutex);
        auto it = patterns.find(name);
        if (it == patterns.end())
            it = patterns
                     .emplace(std::string(name),
                              Regex("(?m)^" + _regex_escape(name) + R"re(:[^\S\n]*"?(.*?)"?[^\S\n]*$)re"))
                     .first;
        re = &it->second;
    }
    const auto m = re->search(note);
    return m ? text::strip(m->view(1)) : std::string();
}

std::optional<std::string> _commentator_field(std::string_view note) {
    // The pattern needs at least one character after the colon; a field with nothing there counts
    // as absent.
    static const Regex re(R"((?m)^commentator:[^\S\n]*(.+)$)");
    const auto m = re.search(note);
    if (!m)
        return std::nullopt;
    return text::strip(m->view(1));
}

std::string _strip_front_matter(std::string_view note) {
    // Without multiline mode "^" matches only at the start of the note, so a later rule line is
    // not taken for front matter.
    static const Regex re(R"((?s)^---.*?\n---[^\S\n]*(?:\n|\z)\s*)");
    return re.replace(note, "", 1);
}

std::optional<std::string> _read_note(const std::filesystem::path& path) {
    // Existence is checked first so that an absent note gives nullopt while an unreadable one
    // throws.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return std::nullopt;
    auto bytes = files::read_bytes(path);
    if (!bytes)
        throw OrvantError("could not read \"" + path.string() + "\"");
    // Most notes are valid UTF-8; checking is far cheaper than rebuilding them character by character.
    if (text::valid_utf8(*bytes))
        return bytes;
    return text::decode_with_replacement(*bytes);
}

std::string scripture_block(const ScriptureComponent* component, std::string_view text) {
    if (!component)
        return {};
    std::vector<std::string> texts;
    for (const auto& reference : component->references(text)) {
        auto kjv = component->lookup(reference, "KJV");
        if (kjv.error)
            continue;
        texts.push_back(std::move(kjv.text));
        // A WEB text only ever follows its KJV text.
        auto web = component->lookup(reference, "WEB");
        if (!web.error)
            texts.push_back(std::move(web.text));
    }
    if (texts.empty())
        return {};
    // The leading blank line lets inject_scripture append the block directly to the user's text.
    return "\n\n" + std::string(SCRIPTURE_HEADER) + "\n" + text::join(texts, "\n");
}

std::string inject_scripture(const ScriptureComponent* component, std::string_view user_text) {
    return std::string(user_text) + scripture_block(component, user_text);
}

} // namespace orvant::study_library

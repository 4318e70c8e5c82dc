/*
 * Turns files on disk into text that can go into a message. read_doc picks a reader by the file's
 * ending, and expand_files uses it to put contents in place of @ tokens; find_sermon filters the
 * paths that list_sermons collects. Two calls change state outside themselves: reading a .docx
 * resets the intake code's unpacking budget, and attach_pending empties the caller's staged list.
 */
#include "console/documents.h"

#include "core/error.h"
#include "core/files.h"
#include "core/regex.h"
#include "core/text.h"
#include "intake/docx.h"
#include "intake/extract.h"

#include <algorithm>

namespace orvant::console {

namespace {

// Lowers just the name, so `suffix` must be passed in lower case.
bool ends_with_any_case(std::string_view name, std::string_view suffix) {
    const std::string lower = text::lower(name);
    return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string docx_text(const fs::path& path) {
    const auto bytes = files::read_bytes(path);
    if (!bytes)
        throw OrvantError("No such file");
    // Each document read is one unpacking of its own, with the whole budget.
    intake::_budget_reset();
    return intake::docx_text(*bytes);
}

} // namespace

// Failures come back in two ways: a .docx that cannot be read yields bracketed text, while other
// unreadable files throw OrvantError. A .pdf gets its message without being opened.
std::string read_doc(const fs::path& path) {
    const std::string name = path.string();
    if (ends_with_any_case(name, ".docx")) {
        try {
            return docx_text(path);
        } catch (const std::exception& e) {
            return "[could not read " + name + ": " + e.what() + "]";
        }
    }
    if (ends_with_any_case(name, ".pdf"))
        return "[PDF not supported yet: " + name + " — save it as .txt or .docx first]";
    auto bytes = files::read_bytes(path);
    if (!bytes)
        throw OrvantError("could not read \"" + name + "\"");
    return text::decode_with_replacement(*bytes);
}

std::vector<std::string> list_sermons(const fs::path& sermons_dir) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(sermons_dir, ec))
        return out;
    // Both the constructor and increment report through `ec`, so an error during the walk ends the
    // loop and keeps the paths found so far instead of throwing.
    for (fs::recursive_directory_iterator it(sermons_dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, so that an entry whose type cannot be read is skipped without
        // ending the walk.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec))
            continue;
        const std::string name = it->path().filename().string();
        if (ends_with_any_case(name, ".txt") || ends_with_any_case(name, ".docx") || ends_with_any_case(name, ".pdf"))
            out.push_back(it->path().lexically_relative(sermons_dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The match runs over the relative path, not just the file name, so "easter" also finds a file
// called hope.docx in a folder named Easter.
std::vector<std::string> find_sermon(const fs::path& sermons_dir, std::string_view query) {
    const std::string q = text::lower(text::strip(query));
    std::vector<std::string> out;
    for (auto& path : list_sermons(sermons_dir))
        if (text::lower(path).find(q) != std::string::npos)
            out.push_back(std::move(path));
    return out;
}

std::string expand_files(std::string_view text) {
    // The quoted form comes first so that a path with spaces stays whole; the bare form ends at
    // whitespace. Text that names no regular file is put back as typed, so the "@example.org" in a
    // mail address normally survives unchanged.
    static const Regex token_re(R"re(@"([^"]+)"|@(\S+))re");
    return token_re.replace(text, [](const Match& m) -> std::string {
        const std::string raw = m.matched(1) ? m.str(1) : m.str(2);
        const fs::path path(raw);
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            return m.str();
        std::string body;
        try {
            body = read_doc(path);
        } catch (const std::exception&) {
            return m.str();
        }
        return "\n\n[FILE: " + files::last_component(raw) + "]\n" + body + "\n[END FILE]\n";
    });
}

std::string attach_pending(std::string_view text, Staged& staged) {
    std::string out(text);
    for (const auto& [label, body] : staged)
        out += "\n\n[ATTACHED: " + label + "]\n" + body + "\n[END ATTACHED]";
    // Emptying the list makes the attachments go out with one message and not again with the next.
    staged.clear();
    return out;
}

std::string scrub_dashes(std::string_view text) {
    return text::replace_all(text::replace_all(text, "\u2014", "..."), "\u2013", "...");
}

} // namespace orvant::console

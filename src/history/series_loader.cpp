/*
 * Gathers sermons into JSON entries, turns one stored document or one upload into a title, text
 * and references, and builds the companion-plan prompt and reads its reply. The entries join a
 * listing of saved pieces with the history's index. sermon_of and extract_upload follow the same
 * steps: read the text, split a Markdown title off it, strip it, then take references from the
 * title and the start of the body. Nothing is kept between calls here but one compiled pattern, so
 * library_entries and resolve each ask the history for a new index.
 */
#include "history/series_loader.h"

#include "core/files.h"
#include "core/regex.h"
#include "core/text.h"
#include "store/saved_pieces.h"

#include <algorithm>
#include <set>

namespace orvant::history {

namespace {

// Only the body is cut, so a long title never pushes body text out. This is the same mix the
// history uses for its own documents, which keeps the references of saved and indexed entries
// comparable.
std::string cut_refs_text(const std::string& title, const std::string& body) {
    return title + " " + text::cut(body, 4000);
}

// A lenient read: a value that is no object, or a member that is missing, null, a boolean, an
// array or an object, gives "", so callers need only test for empty.
std::string member_text(const Json& obj, std::string_view key) {
    if (!obj.is_object())
        return {};
    const auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null())
        return {};
    if (it->is_string())
        return text::strip(it->get<std::string>());
    // A number is kept as its JSON text, so a week topic of 7 becomes "7".
    if (it->is_number())
        return it->dump();
    return {};
}

// The saved piece's file: "sermons/<file>" in the sermons folder, "exports/<file>" in the exports one.
fs::path piece_path(const fs::path& library_root, std::string_view id) {
    // The part before the first slash picks the folder and only the last path component after it
    // is used: "sermons/a/b.md" leads to b.md directly in the sermons folder. An id with no slash
    // or another key gives an empty path.
    const auto slash = id.find('/');
    if (slash == std::string_view::npos)
        return {};
    const std::string_view key = id.substr(0, slash);
    const fs::path name = fs::path(std::string(id.substr(slash + 1))).filename();
    if (key == "sermons")
        return library_root / store::SERMONS_FOLDER / name;
    if (key == "exports")
        return library_root / store::EXPORTS_FOLDER / name;
    return {};
}

} // namespace

std::pair<std::string, std::string> split_markdown(std::string_view markdown) {
    // The lazy group ends the front matter at the first closing "---", so a later rule in the body
    // stays in the body. "---\ntitle: A\n---\nText" gives {"A", "Text"}; a text that does not open
    // with "---" comes back whole with no title.
    static const Regex front(R"((?s)^---\n(.*?)\n---\n?(.*)$)");
    if (auto m = front.match(markdown))
        return {store::_fm_field(m->view(1), "title"), m->str(2)};
    return {"", std::string(markdown)};
}

namespace {

// A Markdown file's own title (from split_markdown) wins over its file name, and its body loses it.
void take_markdown_title(std::string_view ext, std::string& title, std::string& body) {
    // Callers must pass the extension lower-cased and with its dot.
    if (ext != ".md" && ext != ".markdown")
        return;
    auto [front_title, rest] = split_markdown(body);
    if (!front_title.empty())
        title = std::move(front_title);
    // The body is replaced even when no title was found, so front matter does not show up in the
    // sermon's text.
    body = std::move(rest);
}

} // namespace

Json entries_matching(const Json& entries, std::string_view query, std::size_t cap) {
    // A plain substring test on title, place and references joined by spaces, so a query can also
    // match across the end of one and the start of the next. Each entry must hold those three
    // members as library_entries writes them.
    const std::string q = text::lower(text::strip(query));
    Json kept = Json::array();
    for (const auto& e : entries) {
        // Tested before adding, so a cap of 0 gives an empty array.
        if (kept.size() == cap)
            break;
        if (!q.empty()) {
            std::vector<std::string> refs;
            for (const auto& r : e["refs"])
                refs.push_back(r.get<std::string>());
            const std::string about = text::lower(e["title"].get<std::string>() + " " + e["where"].get<std::string>() +
                                                  " " + text::join(refs, " "));
            if (about.find(q) == std::string::npos)
                continue;
        }
        kept.push_back(e);
    }
    return kept;
}

Json library_entries(const History& history, const Json& saved_listing, const fs::path& library_root) {
    Json entries = Json::array();
    // Normalized paths of the saved pieces. The index walks the sermons folder too and would list
    // the same files a second time.
    std::set<fs::path> listed;
    if (saved_listing.is_array()) {
        for (const auto& piece : saved_listing) {
            const std::string id = member_text(piece, "id");
            if (id.empty())
                continue;
            const fs::path path = piece_path(library_root, id);
            std::string body;
            // A piece whose id leads to no file is still listed, with the references of its title
            // alone.
            if (!path.empty()) {
                listed.insert(path.lexically_normal());
                body = split_markdown(files::read_text_or_empty(path)).second;
            }
            const std::string title = member_text(piece, "title");
            entries.push_back(Json{{"title", title},
                                   {"where", member_text(piece, "folder")},
                                   {"refs", references(cut_refs_text(title, body))},
                                   {"id", "orv:" + id},
                                   {"kind", "md"}});
        }
    }
    for (const auto& d : history.index()) {
        // Both sides are normalized by spelling only, without asking the disk, so they match when
        // they start from the same root path.
        if (listed.count(d.path.lexically_normal()))
            continue;
        std::string kind = text::lower(d.path.extension().string());
        // Drops the dot: ".DOCX" becomes "docx".
        if (!kind.empty())
            kind.erase(0, 1);
        entries.push_back(Json{{"title", history.title_of(d)},
                               {"where", d.where},
                               {"refs", history.references_of(d)},
                               {"id", d.id},
                               {"kind", kind}});
    }
    return entries;
}

std::optional<Document> resolve(const History& history, std::string_view id) {
    // Ids of saved pieces ("orv:") end here, before the cost of walking the folders. A document
    // deleted since the listing is simply not found.
    if (!id.starts_with("lib:"))
        return std::nullopt;
    for (auto& d : history.index())
        if (d.id == id)
            return d;
    return std::nullopt;
}

Json sermon_of(const History& history, const Document& document) {
    std::string body = history.text_of(document);
    if (text::strip(body).empty())
        return Json{{"error", "could not read the file"}};
    std::string title = document.title;
    take_markdown_title(text::lower(document.path.extension().string()), title, body);
    // Stripped again because taking off the front matter can leave blank lines at the head.
    body = text::strip(body);
    return Json{{"title", title}, {"text", body}, {"refs", references(cut_refs_text(title, body))}};
}

Json extract_upload(std::string_view file_name, std::string_view bytes) {
    const fs::path name = fs::path(std::string(file_name)).filename();
    const std::string ext = text::lower(name.extension().string());
    // A name without an extension is read as plain text when it is text.
    const bool plain = ext.empty() && text::valid_utf8(bytes);
    // The kind is checked before the bytes are parsed, so an unsupported file gets an error
    // object, while a damaged file of a supported kind throws from read_document to the caller.
    if (!plain && std::find(SERMON_EXTENSIONS.begin(), SERMON_EXTENSIONS.end(), ext) == SERMON_EXTENSIONS.end())
        return Json{{"error", "that kind of file holds no sermon we can read - try a .docx, .pdf, .txt, or .md copy"}};
    std::string body = read_document(name.string(), bytes);
    std::string title = name.stem().string();
    take_markdown_title(ext, title, body);
    body = text::strip(body);
    if (body.empty())
        return Json{{"error", "no text could be read from that file"}};
    // Reached for instance when the upload has no file name at all, since its stem is then empty.
    if (title.empty())
        title = "sermon";
    return Json{{"title", title}, {"text", body}, {"refs", references(cut_refs_text(title, body))}};
}

std::string suggest_prompt(const Json& series, int count) {
    const std::string title = member_text(series, "title");
    const std::string passage = member_text(series, "passage");
    std::string prompt = "You are helping a preacher plan a sermon series";
    prompt += title.empty() ? "." : " titled \"" + title + "\".";
    if (!passage.empty())
        prompt += " It preaches through " + passage + ".";
    prompt += "\n\n";
    int last_week = 0;
    std::vector<std::string> weeks;
    if (series.is_object())
        if (auto it = series.find("weeks"); it != series.end() && it->is_array())
            for (const auto& w : *it) {
                // Counted before blank weeks are skipped, so positions hold: with weeks A, blank,
                // C the prompt lists Week 1 and Week 3 and asks for numbers from week 4.
                ++last_week;
                const std::string topic = member_text(w, "topic");
                const std::string week_title = member_text(w, "title");
                const std::string image = member_text(w, "governingImage");
                if (topic.empty() && week_title.empty() && image.empty())
                    continue;
                std::string line =
                    "- Week " + std::to_string(last_week) + ": " + (topic.empty() ? "(passage open)" : topic);
                if (!week_title.empty())
                    line += " \u2014 \"" + week_title + "\"";
                if (!image.empty())
                    line += " (image: " + image + ")";
                weeks.push_back(line);
            }
    if (weeks.empty())
        prompt += "No weeks are planned yet.\n\n";
    else
        prompt += "The weeks planned so far:\n" + text::join(weeks, "\n") + "\n\n";
    const std::string n = std::to_string(count);
    // The keys asked for here are the ones plans_from reads, so change both together.
    prompt += "Suggest " + n + (count == 1 ? " companion sermon" : " companion sermons") +
              " that complete the series' arc: each on its own passage (book, chapter and verses), moving the "
              "series forward without repeating a week already planned, each with one governing image the "
              "congregation will remember. Number them from week " +
              std::to_string(last_week + 1) +
              " on.\n\nReturn ONLY raw JSON, no markdown, no prose: "
              "{\"plans\":[{\"week\":int,\"passage\":str,\"title\":str,\"governingImage\":str,\"thesis\":str,"
              "\"outline\":[str],\"why\":str}]} with exactly " +
              n +
              " plans. \"thesis\" is the sermon's main point in one sentence; \"outline\" its 2 to 4 movements; "
              "\"why\" one sentence on how it serves the arc.";
    return prompt;
}

Json plans_from(const Json& reply) {
    // Starts as null; a reply of another shape leaves it so and yields no plans.
    Json list;
    if (reply.is_array())
        list = reply;
    else if (reply.is_object())
        if (auto it = reply.find("plans"); it != reply.end() && it->is_array())
            list = *it;
    Json plans = Json::array();
    if (!list.is_array())
        return plans;
    for (const auto& p : list) {
        if (!p.is_object())
            continue;
        const std::string title = member_text(p, "title");
        const std::string passage = member_text(p, "passage");
        if (title.empty() && passage.empty())
            continue;
        // The default is the place among the plans kept, not in the reply: if the first is
        // dropped, the second becomes week 1. A number or a numeric string in the reply overrides
        // it, and 3.7 is cut to 3.
        long long week = static_cast<long long>(plans.size()) + 1;
        if (auto it = p.find("week"); it != p.end()) {
            if (it->is_number())
                week = static_cast<long long>(it->get<double>());
            else if (it->is_string())
                if (auto n = text::decimal_number(text::strip(it->get<std::string>())))
                    week = *n;
        }
        Json outline = Json::array();
        if (auto it = p.find("outline"); it != p.end()) {
            if (it->is_array()) {
                for (const auto& o : *it)
                    if (o.is_string() && !text::strip(o.get<std::string>()).empty())
                        outline.push_back(text::strip(o.get<std::string>()));
            } else if (it->is_string()) {
                // An outline sent as one string is taken line by line: "One\n\nTwo" gives two
                // movements.
                for (const auto& line : text::split_lines(it->get<std::string>()))
                    if (std::string s = text::strip(line); !s.empty())
                        outline.push_back(s);
            }
        }
        plans.push_back(Json{{"week", week},
                             {"passage", passage},
                             {"title", title},
                             {"governingImage", member_text(p, "governingImage")},
                             {"thesis", member_text(p, "thesis")},
                             {"outline", outline},
                             {"why", member_text(p, "why")}});
    }
    return plans;
}

} // namespace orvant::history

/*
 * Adapts the Bible component to the study library's passage and verse types, so the pane can find
 * a text's passage and then fetch its chapter.
 */
#include "bible/pane.h"

#include "verify/orvant_verify.h"

#include <utility>

namespace orvant::bible {

std::optional<study_library::PassageRef> pane_passage(std::string_view text) {
    const auto found = find_references(text);
    if (!found.empty()) {
        const auto& ref = found.front();
        std::optional<int> last = ref.last_verse;
        if (ref.first_verse && ref.last_chapter != ref.chapter)
            last = 999;
        return study_library::PassageRef{ref.book, ref.chapter, ref.first_verse, ref.first_verse ? last : std::nullopt,
                                         reference_text(ref)};
    }
    if (const auto ref = verify::parse_ref(text))
        return study_library::PassageRef{ref->book, ref->chapter, ref->first_verse, ref->last_verse, {}};
    return std::nullopt;
}

study_library::ChapterVerses pane_verses(std::shared_ptr<const Bible> bible) {
    // The returned function shares ownership, keeping the Bible alive as long as it is held.
    return [bible = std::move(bible)](std::string_view translation, const std::string& book, int chapter) {
        std::map<int, std::string> out;
        for (auto& verse : bible->chapter(book, chapter, translation))
            out.emplace(verse.number, std::move(verse.text));
        return out;
    };
}

} // namespace orvant::bible

#include "desk/scrubber.h"

#include "core/text.h"

#include <memory>
#include <utility>

namespace orvant::desk {

namespace {

// Deletes every run of two or more asterisks: bold and triple markers go whole, whatever their length
// ("**Grace**" + "**Truth" meet as "****"). A single asterisk stays.
void delete_markers(std::string& s) {
    if (s.find("**") == std::string::npos)
        return;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t j = i;
        while (j < s.size() && s[j] == '*')
            ++j;
        if (j == i) {
            out += s[i++];
            continue;
        }
        if (j - i == 1)
            out += '*';
        i = j;
    }
    s = std::move(out);
}

constexpr std::string_view EN_DASH = "\u2013";

bool last_is_digit(std::string_view s) {
    if (s.empty())
        return false;
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    const std::u32string last = text::to_u32(s.substr(start));
    return !last.empty() && text::is_digit(last.front());
}

} // namespace

std::string Scrubber::put(std::string_view piece) {
    // Most pieces hold nothing to clean: no asterisk and no byte that could start a dash.
    if (m_held.empty() && piece.find_first_of("*\xE2") == std::string_view::npos) {
        if (!piece.empty())
            m_after_digit = last_is_digit(piece);
        return std::string(piece);
    }
    std::string s = m_held + std::string(piece);
    m_held.clear();
    // A marker split across two pieces is only seen whole with the next piece.
    std::size_t keep = s.size();
    while (keep > 0 && s[keep - 1] == '*')
        --keep;
    std::string asterisks = s.substr(keep);
    s.resize(keep);
    delete_markers(s);
    // An en dash after a digit is a range only if a digit follows, which may be in the next piece.
    if (s.ends_with(EN_DASH)) {
        const std::string_view head = std::string_view(s).substr(0, s.size() - EN_DASH.size());
        if (head.empty() ? m_after_digit : last_is_digit(head)) {
            s.resize(s.size() - EN_DASH.size());
            m_held = std::string(EN_DASH);
        }
    }
    m_held += asterisks;
    return clean_dashes(std::move(s));
}

std::string Scrubber::finish() {
    // Asterisks at the very end are dropped; a held en dash had no digit after it.
    const bool dash = m_held.starts_with(EN_DASH);
    m_held.clear();
    return dash ? clean_dashes(std::string(EN_DASH)) : std::string();
}

std::string Scrubber::clean_dashes(std::string emit) {
    if (emit.empty())
        return emit;
    if (text::contains(emit, "\u2014") || text::contains(emit, EN_DASH)) {
        emit = text::replace_all(emit, "\u2014", "...");
        const std::u32string cps = text::to_u32(emit);
        std::string out;
        out.reserve(emit.size() + 8);
        for (std::size_t i = 0; i < cps.size(); ++i) {
            const char32_t c = cps[i];
            if (c != U'\u2013') {
                text::append_utf8(out, c);
                continue;
            }
            const bool digit_before = i > 0 ? text::is_digit(cps[i - 1]) : m_after_digit;
            const bool digit_after = i + 1 < cps.size() && text::is_digit(cps[i + 1]);
            out += digit_before && digit_after ? "-" : "...";
        }
        emit = std::move(out);
    }
    // A piece that ends in a digit lets a range continue into the next piece.
    m_after_digit = last_is_digit(emit);
    return emit;
}

ScrubbedStream _scrubbed_stream(ModelQueuePtr q) {
    auto scrubber = std::make_shared<Scrubber>();
    models::TextCallback put([q, scrubber](const std::string& piece) {
        std::string emit = scrubber->put(piece);
        if (!emit.empty())
            q->push(std::move(emit));
    });
    std::function<void()> finish = [q, scrubber] {
        std::string rest = scrubber->finish();
        if (!rest.empty())
            q->push(std::move(rest));
    };
    return {std::move(put), std::move(finish)};
}

models::TextCallback _scrubbed_put(ModelQueuePtr q) {
    return _scrubbed_stream(std::move(q)).put;
}

} // namespace orvant::desk

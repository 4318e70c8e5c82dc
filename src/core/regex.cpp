// Runs regular expressions written in a Python-like dialect on PCRE2. The constructor rewrites the
// pattern into PCRE2 syntax and compiles it. The matching methods all go through run(), which
// picks a compiled form by its anchoring, matches, and copies the group offsets into a Match.
// Replacing and splitting walk the list that find_all() returns and copy the text between matches.
// A Match holds a view of the subject and a pointer to its Regex, so both must outlive it. Threads
// share the compiled code and one read-only match context, while the match data belongs to a
// single call.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.h"

#include "core/error.h"
#include "core/text.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <pcre2.h>
#include <variant>

namespace orvant {

namespace {

// `pattern` serves only the error text; what gets compiled is `translated`, and the reported
// offset counts bytes in that translated text. The caller owns the returned code and must free it
// with pcre2_code_free().
pcre2_code* compile_or_throw(const std::string& pattern, const std::string& translated, uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
                                     &error, &offset, nullptr);
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw OrvantError("could not compile pattern \"" + pattern + "\" at offset " + std::to_string(offset) + ": " +
                          reinterpret_cast<const char*>(message));
    }
    // Without JIT support pcre2_match uses the interpreter on its own.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

// Anchoring passed at match time would switch the JIT off, so match() and fullmatch() get their own
// anchored compilations, built on first use.
struct Compiled {
    std::string translated;
    // Kept because the anchored forms are compiled later and must use the same options as
    // `search`.
    uint32_t options = 0;
    uint32_t capture_count = 0;
    pcre2_code* search = nullptr;
    std::once_flag anchored_once, full_once;
    pcre2_code* anchored = nullptr;
    pcre2_code* full = nullptr;

    ~Compiled() {
        for (pcre2_code* c : {search, anchored, full})
            if (c)
                pcre2_code_free(c);
    }

    // Returns the code for one of three anchorings. The anchoring bits of the first call are
    // compiled in, so callers must use the same bits for the same slot: ANCHORED alone for
    // `anchored`, both bits for `full`. If compilation throws, call_once leaves the flag unset and
    // the next call tries again.
    pcre2_code* variant(unsigned anchoring) {
        if (anchoring == 0)
            return search;
        bool whole = anchoring & PCRE2_ENDANCHORED;
        std::once_flag& once = whole ? full_once : anchored_once;
        pcre2_code*& code = whole ? full : anchored;
        // Same pattern as `search`, which compiled, so this cannot fail for syntax.
        std::call_once(once, [&] { code = compile_or_throw(translated, translated, options | anchoring); });
        return code;
    }
};

Compiled* compiled(void* p) {
    return static_cast<Compiled*>(p);
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

bool hex_run(std::string_view s, std::size_t n) {
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// The dialect's differences from PCRE2: \Z means the very end (PCRE2's \z), {,n} means {0,n}, and
// \uXXXX / \UXXXXXXXX name a character.
std::string translate(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 4);
    // Tracks whether the scan is inside [...], where several escapes and a '[' have another
    // meaning.
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A lone backslash at the very end fails this test and is copied as it stands, which
        // leaves PCRE2 to report it.
        if (c == '\\' && i + 1 < pattern.size()) {
            char next = pattern[i + 1];
            std::size_t digits = next == 'u' ? 4 : next == 'U' ? 8 : 0;
            if (digits && hex_run(pattern.substr(i + 2), digits)) {
                out += "\\x{";
                out.append(pattern.substr(i + 2, digits));
                out.push_back('}');
                i += 1 + digits;
                continue;
            }
            // Consumes the escaped character together with its backslash, so `\[` and `\]` do not
            // change in_class and the second half of `\\` does not start a new escape.
            ++i;
            // The dialect's \s also takes the information separators U+001C..U+001F.
            if (next == 's') {
                // Inside a class the extra range simply joins the members. Outside, the set needs
                // brackets of its own so that a following quantifier applies to all of it.
                out += in_class ? "\\s\\x1c-\\x1f" : "[\\s\\x1c-\\x1f]";
                continue;
            }
            // Excluding the separators takes a negated class, which cannot be nested in another
            // class, so inside brackets \S passes through unchanged.
            if (next == 'S' && !in_class) {
                out += "[^\\s\\x1c-\\x1f]";
                continue;
            }
            out.push_back('\\');
            out.push_back(next == 'Z' && !in_class ? 'z' : next);
            continue;
        }
        if (in_class) {
            // A POSIX name such as [:alpha:] is copied whole. Otherwise the ']' in `[[:alpha:]_]`
            // that ends the name would be taken for the end of the class.
            if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
                auto close = pattern.find(":]", i + 2);
                if (close != std::string_view::npos) {
                    out.append(pattern.substr(i, close + 2 - i));
                    i = close + 1;
                    continue;
                }
            }
            if (c == ']')
                in_class = false;
            out.push_back(c);
            continue;
        }
        if (c == '[') {
            in_class = true;
            out.push_back(c);
            // A ']' (or '^]') right after the opening bracket is a literal member.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^')
                out.push_back(pattern[++i]);
            if (i + 1 < pattern.size() && pattern[i + 1] == ']')
                out.push_back(pattern[++i]);
            continue;
        }
        if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == ',') {
            std::size_t j = i + 2;
            while (j < pattern.size() && is_ascii_digit(pattern[j]))
                ++j;
            // At least one digit is required, so `{,}` is copied unchanged. For `{,3}` only the
            // brace is replaced, by "{0"; the following turns of the loop copy ",3}", giving
            // `{0,3}`.
            if (j > i + 2 && j < pattern.size() && pattern[j] == '}') {
                out += "{0";
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

// A parsed replacement template: literal text and group references.
using TemplatePiece = std::variant<std::string, int>;

// Splits the template into pieces once, before any matching, so a bad template throws even when
// the subject has no match. Neighbouring literal characters and escapes are gathered into one
// piece.
std::vector<TemplatePiece> parse_template(const Regex& regex, int group_count, std::string_view tpl) {
    std::vector<TemplatePiece> pieces;
    std::string literal;
    auto flush = [&] {
        if (!literal.empty())
            pieces.emplace_back(std::move(literal));
        // A moved-from string has an unspecified value, so it is cleared before it is filled
        // again.
        literal.clear();
    };
    auto add_group = [&](int g) {
        // Group 0, the whole match, is allowed. Checking here means the pieces hold only valid
        // group numbers.
        if (g < 0 || g > group_count)
            throw OrvantError("invalid group reference " + std::to_string(g) + " in replacement");
        flush();
        pieces.emplace_back(g);
    };
    for (std::size_t i = 0; i < tpl.size(); ++i) {
        char c = tpl[i];
        if (c != '\\') {
            literal.push_back(c);
            continue;
        }
        if (i + 1 >= tpl.size())
            throw OrvantError("bad escape (end of replacement)");
        char e = tpl[++i];
        if (e == 'g') {
            if (i + 1 >= tpl.size() || tpl[i + 1] != '<')
                throw OrvantError("missing < in replacement group");
            auto close = tpl.find('>', i + 2);
            if (close == std::string_view::npos)
                throw OrvantError("missing > in replacement group");
            std::string_view name = tpl.substr(i + 2, close - i - 2);
            // Continues after the '>', as the loop steps past it.
            i = close;
            if (name.empty())
                throw OrvantError("missing group name in replacement");
            bool numeric = true;
            for (char d : name)
                numeric = numeric && is_ascii_digit(d);
            if (numeric) {
                // More than six digits become -1, which add_group() refuses; this keeps std::stoi
                // from overflowing.
                add_group(name.size() > 6 ? -1 : std::stoi(std::string(name)));
            } else {
                int g = regex.group_index(name);
                if (g < 0)
                    throw OrvantError("unknown group name '" + std::string(name) + "' in replacement");
                add_group(g);
            }
        } else if (e == '0') {
            // \0 takes up to two more octal digits and is not a group reference. `\012` gives 0,
            // then 1, then 1 * 8 + 2 = 10, a newline.
            int value = 0;
            for (int k = 0; k < 2 && i + 1 < tpl.size() && is_octal(tpl[i + 1]); ++k)
                value = value * 8 + (tpl[++i] - '0');
            text::append_utf8(literal, static_cast<char32_t>(value));
        } else if (is_ascii_digit(e)) {
            if (i + 1 < tpl.size() && is_ascii_digit(tpl[i + 1])) {
                // Three octal digits name a character: `\101` is 64 + 0 + 1 = 65, 'A'. Any other
                // pair of digits is a two-digit group, so `\128` is group 12 followed by a literal
                // 8. Group 1 followed by a digit has to be written `\g<1>`.
                if (is_octal(e) && is_octal(tpl[i + 1]) && i + 2 < tpl.size() && is_octal(tpl[i + 2])) {
                    int value = (e - '0') * 64 + (tpl[i + 1] - '0') * 8 + (tpl[i + 2] - '0');
                    // Three octal digits reach 0777, which is 511, while 0377 is 255.
                    if (value > 0377)
                        throw OrvantError("octal escape value outside of range 0-0o377 in replacement");
                    text::append_utf8(literal, static_cast<char32_t>(value));
                    i += 2;
                } else {
                    add_group((e - '0') * 10 + (tpl[i + 1] - '0'));
                    ++i;
                }
            } else {
                add_group(e - '0');
            }
        } else {
            switch (e) {
            case 'a':
                literal.push_back('\a');
                break;
            case 'b':
                literal.push_back('\b');
                break;
            case 'f':
                literal.push_back('\f');
                break;
            case 'n':
                literal.push_back('\n');
                break;
            case 'r':
                literal.push_back('\r');
                break;
            case 't':
                literal.push_back('\t');
                break;
            case 'v':
                literal.push_back('\v');
                break;
            case '\\':
                literal.push_back('\\');
                break;
            default:
                // Unknown letter escapes are refused, whereas punctuation keeps its backslash:
                // `\.` yields both characters.
                if (is_ascii_letter(e))
                    throw OrvantError(std::string("bad escape \\") + e + " in replacement");
                literal.push_back('\\');
                literal.push_back(e);
            }
        }
    }
    flush();
    return pieces;
}

} // namespace

std::size_t Match::start(int group) const {
    // Negative numbers are accepted and answered with npos, so the -1 that group_index() gives for
    // an unknown name can be passed straight in.
    if (group < 0 || static_cast<std::size_t>(group) >= m_spans.size())
        return std::string_view::npos;
    return m_spans[static_cast<std::size_t>(group)].first;
}

std::size_t Match::end(int group) const {
    if (group < 0 || static_cast<std::size_t>(group) >= m_spans.size())
        return std::string_view::npos;
    return m_spans[static_cast<std::size_t>(group)].second;
}

bool Match::matched(int group) const {
    return start(group) != std::string_view::npos;
}

// Gives an empty view both for a group that took no part and for one that matched nothing;
// matched() tells them apart. The view points into the caller's subject.
std::string_view Match::view(int group) const {
    if (!matched(group))
        return {};
    return m_subject.substr(start(group), end(group) - start(group));
}

std::string Match::str(std::string_view name) const {
    // A default-constructed Match has no Regex to look the name up in.
    if (!m_regex)
        return {};
    return str(m_regex->group_index(name));
}

Regex::Regex(std::string_view pattern, unsigned flags) : m_pattern(pattern) {
    // Subjects are not always checked UTF-8; invalid sequences then simply never match.
    // ALT_CIRCUMFLEX: a multiline ^ also matches after a final newline, as in the dialect.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_CIRCUMFLEX;
    if (flags & IgnoreCase)
        options |= PCRE2_CASELESS;
    if (flags & Multiline)
        options |= PCRE2_MULTILINE;
    if (flags & DotAll)
        options |= PCRE2_DOTALL;
    if (flags & Verbose)
        options |= PCRE2_EXTENDED;
    // Held by a unique_ptr until everything has succeeded: when the constructor throws, ~Regex()
    // does not run, so the state must free itself.
    auto state = std::make_unique<Compiled>();
    state->translated = translate(pattern);
    state->options = options;
    state->search = compile_or_throw(m_pattern, state->translated, options);
    pcre2_pattern_info(state->search, PCRE2_INFO_CAPTURECOUNT, &state->capture_count);
    m_code = state.release();
}

Regex::~Regex() {
    delete compiled(m_code);
}

// The moved-from Regex is left with a null code. It then finds no matches and knows no group
// names, and its destructor deletes nothing.
Regex::Regex(Regex&& other) noexcept : m_pattern(std::move(other.m_pattern)), m_code(other.m_code) {
    other.m_code = nullptr;
}

Regex& Regex::operator=(Regex&& other) noexcept {
    // Without this test, assigning a Regex to itself would delete the code it is about to keep.
    if (this != &other) {
        delete compiled(m_code);
        m_pattern = std::move(other.m_pattern);
        m_code = other.m_code;
        other.m_code = nullptr;
    }
    return *this;
}

namespace {

// Bounds the backtracking of one match. Going over it makes pcre2_match return a negative code,
// which run() reports as no match.
constexpr uint32_t MATCH_LIMIT = 1000u * 1000 * 1000;
// A repeated group over a whole book needs far more than the default 32 KiB JIT stack.
constexpr PCRE2_SIZE BIG_JIT_STACK = 256u * 1024 * 1024;

// Shared by all threads: it is only read while matching, and carries no JIT stack.
pcre2_match_context* shared_context() {
    static pcre2_match_context* context = [] {
        pcre2_match_context* c = pcre2_match_context_create(nullptr);
        // If the context could not be created it stays null, and pcre2_match then works with its
        // default limits.
        if (c)
            pcre2_set_match_limit(c, MATCH_LIMIT);
        return c;
    }();
    return context;
}

// A match that ran out of JIT stack, again with a large stack of its own (address space until used).
int match_with_big_stack(const pcre2_code* code, std::string_view subject, std::size_t from, unsigned options,
                         pcre2_match_data* data) {
    // The stack is assigned to a private context because a JIT stack must not serve two matches at
    // once, as it could through the shared one.
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(1024 * 1024, BIG_JIT_STACK, nullptr);
    // Preset to the stack error so that a failed allocation also ends up at the interpreter below.
    int rc = PCRE2_ERROR_JIT_STACKLIMIT;
    if (context && stack) {
        pcre2_set_match_limit(context, MATCH_LIMIT);
        pcre2_jit_stack_assign(context, nullptr, stack);
        rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, options, data,
                         context);
    }
    if (stack)
        pcre2_jit_stack_free(stack);
    if (context)
        pcre2_match_context_free(context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) // last resort: the interpreter keeps its backtracking on the heap
        rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                         options | PCRE2_NO_JIT, data, shared_context());
    return rc;
}

} // namespace

// `options` mixes anchoring bits, which choose the compiled form, with bits that are passed on to
// pcre2_match.
std::optional<Match> Regex::run(std::string_view subject, std::size_t from, unsigned options) const {
    // `from` may equal the size, because an empty match at the very end is valid.
    if (!m_code || from > subject.size())
        return std::nullopt;
    Compiled* state = compiled(m_code);
    unsigned anchoring = options & (PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    pcre2_code* code = state->variant(anchoring);
    // The anchoring is already compiled into `code`; leaving the bits in would turn JIT off for
    // this match.
    options &= ~anchoring;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!data)
        throw OrvantError("out of memory for a regular expression match");
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, options, data,
                         shared_context());
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = match_with_big_stack(code, subject, from, options, data);
    // Covers both "no match" and matching errors. A zero, meaning too few offset pairs, cannot
    // occur because the match data was sized from the pattern.
    if (rc < 0) {
        pcre2_match_data_free(data);
        return std::nullopt;
    }
    uint32_t pairs = pcre2_get_ovector_count(data);
    uint32_t groups = state->capture_count;
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    Match m;
    m.m_subject = subject;
    m.m_regex = this;
    m.m_spans.resize(groups + 1, {std::string_view::npos, std::string_view::npos});
    for (uint32_t i = 0; i <= groups && i < pairs; ++i) {
        // rc is one more than the highest group that was set. With `(a)|(b)` on "a", rc is 2 and
        // group 2 keeps its npos pair; on "b", rc is 3 and group 1 is skipped as unset.
        if (i < static_cast<uint32_t>(rc) && ovector[2 * i] != PCRE2_UNSET)
            m.m_spans[i] = {ovector[2 * i], ovector[2 * i + 1]};
    }
    // The offset vector belongs to the match data, so it is freed only after the spans are copied.
    pcre2_match_data_free(data);
    return m;
}

std::optional<Match> Regex::search(std::string_view subject, std::size_t from) const {
    return run(subject, from, 0);
}

std::optional<Match> Regex::match(std::string_view subject, std::size_t from) const {
    return run(subject, from, PCRE2_ANCHORED);
}

std::optional<Match> Regex::fullmatch(std::string_view subject) const {
    return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

// For `a*` on "ba" this gives spans (0,0), (1,2) and (2,2): after the empty match at 0 the retry
// must not be empty there, so it finds the "a" at 1. The loop ends when a retry fails, here at 2.
std::vector<Match> Regex::find_all(std::string_view subject) const {
    std::vector<Match> matches;
    std::size_t pos = 0;
    bool must_advance = false;
    // After an empty match the next one may start at the same place only if it is not empty.
    while (pos <= subject.size()) {
        auto m = run(subject, pos, must_advance ? PCRE2_NOTEMPTY_ATSTART : 0);
        if (!m)
            break;
        must_advance = m->start() == m->end();
        pos = m->end();
        matches.push_back(std::move(*m));
    }
    return matches;
}

// The template is turned into a callback for the other overload. A group that took no part
// contributes nothing.
std::string Regex::replace(std::string_view subject, std::string_view replacement, std::size_t count) const {
    uint32_t groups = m_code ? compiled(m_code)->capture_count : 0;
    auto pieces = parse_template(*this, static_cast<int>(groups), replacement);
    return replace(
        subject,
        [&](const Match& m) {
            std::string out;
            for (const auto& piece : pieces) {
                if (const auto* s = std::get_if<std::string>(&piece))
                    out += *s;
                else
                    out += m.view(std::get<int>(piece));
            }
            return out;
        },
        count);
}

// The result of fn is inserted as it is, without template escapes. All matches are collected
// before the first call to fn, even when count is small.
std::string Regex::replace(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                           std::size_t count) const {
    std::string out;
    std::size_t last = 0, done = 0;
    for (const Match& m : find_all(subject)) {
        // A count of 0 means no limit.
        if (count && done == count)
            break;
        out.append(subject.substr(last, m.start() - last));
        out += fn(m);
        last = m.end();
        ++done;
    }
    out.append(subject.substr(last));
    return out;
}

// Gives one part more than there are matches, so an empty subject without a match yields one empty
// string, and `,` on "a,,b" yields "a", "" and "b".
std::vector<std::string> Regex::split(std::string_view subject) const {
    std::vector<std::string> parts;
    std::size_t last = 0;
    for (const Match& m : find_all(subject)) {
        parts.emplace_back(subject.substr(last, m.start() - last));
        last = m.end();
    }
    parts.emplace_back(subject.substr(last));
    return parts;
}

int Regex::group_index(std::string_view name) const {
    if (!m_code)
        return -1;
    // PCRE2 needs a zero-terminated name, which a string_view does not promise.
    std::string key(name);
    int n = pcre2_substring_number_from_name(compiled(m_code)->search, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
    // Each PCRE2 error becomes -1, including the one for a name shared by several groups.
    return n < 0 ? -1 : n;
}

} // namespace orvant

#pragma once

// PCRE2 with UTF and UCP (Unicode \w \d \s \b), JIT where available. A Regex is compiled once and is
// safe to use from many threads at once. Offsets are byte offsets into the subject.
// The Python dialect's \Z (end of text) is translated to PCRE2's \z at compile time.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant {

class Regex;

class Match {
public:
    // Byte span of group i; {npos, npos} when the group did not take part.
    std::size_t start(int group = 0) const;
    std::size_t end(int group = 0) const;
    bool matched(int group) const;
    std::string_view view(int group = 0) const;
    std::string str(int group = 0) const { return std::string(view(group)); }
    std::string str(std::string_view name) const;
    int group_count() const { return static_cast<int>(m_spans.size()) - 1; }
    std::string_view subject() const { return m_subject; }

private:
    friend class Regex;
    std::string_view m_subject;
    std::vector<std::pair<std::size_t, std::size_t>> m_spans;
    const Regex* m_regex = nullptr;
};

class Regex {
public:
    enum Flags : unsigned {
        None = 0,
        IgnoreCase = 1u << 0,
        Multiline = 1u << 1,
        DotAll = 1u << 2,
        Verbose = 1u << 3,
    };

    // Throws OrvantError with PCRE2's message when the pattern does not compile.
    explicit Regex(std::string_view pattern, unsigned flags = None);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // First match at or after byte offset `from` (Python re.search).
    std::optional<Match> search(std::string_view subject, std::size_t from = 0) const;
    // A match that starts exactly at `from` (Python re.match).
    std::optional<Match> match(std::string_view subject, std::size_t from = 0) const;
    // A match of the whole subject (Python re.fullmatch).
    std::optional<Match> fullmatch(std::string_view subject) const;
    bool test(std::string_view subject) const { return search(subject).has_value(); }
    // Every non-overlapping match, left to right (Python re.finditer).
    std::vector<Match> find_all(std::string_view subject) const;
    // Python re.sub with a replacement template: \1..\99, \g<n>, \g<name>, and \\ for a backslash.
    std::string replace(std::string_view subject, std::string_view replacement, std::size_t count = 0) const;
    std::string replace(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                        std::size_t count = 0) const;
    // Python re.split (captured groups are not included).
    std::vector<std::string> split(std::string_view subject) const;

    int group_index(std::string_view name) const;
    const std::string& pattern() const { return m_pattern; }

private:
    std::optional<Match> run(std::string_view subject, std::size_t from, unsigned options) const;
    std::string m_pattern;
    void* m_code = nullptr; // pcre2_code*, kept out of the header
};

} // namespace orvant

#pragma once

// Names of notes made from a user's text (saved pieces, exports, the console's drafts) and the one-line
// form of that text for a front-matter field.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvant::files {

// The longest file name, in bytes, made from a user's text (well inside every file system's 255).
inline constexpr std::size_t NOTE_NAME_MAX_BYTES = 200;

// `text` as the stem of a file name, within `max_bytes`: control characters and \ / : * ? " < > | become
// "-", leading and trailing blanks and dots go (a leading dot would hide the file, trailing ones vanish on
// Windows), a Windows-reserved stem (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also before a dot) gets "_", and
// the result is cut at a character boundary. May be empty.
std::string safe_stem(std::string_view text, std::size_t max_bytes);

// `safe_stem` of `text` followed by `extension`, the whole within NOTE_NAME_MAX_BYTES; `fallback` when the
// stem is empty. A stem that had to be cut ends in "~" and a short hash of the whole text, so two long
// titles that share their beginning never share a file, and the same title always names the same one.
std::string safe_file_name(std::string_view text, std::string_view extension, std::string_view fallback);

// `text` on one line: each line break (LF, CR or CRLF) becomes a blank.
std::string one_line(std::string_view text);

} // namespace orvant::files

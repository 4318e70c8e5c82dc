/*
 * Runs the console conversation with Tobren: it reads messages, carries out slash commands, and
 * sends other text to a chat model. main() loops over handle(), which chooses a method by the
 * start of the message. Lookups and pasted text wait in m_staged and are attached to the next chat
 * or deep message, while /load and /read write straight into m_conversation. chat_turn() and
 * run_deep() share that conversation, so either model sees what went before. Both set
 * m_last_reply, which the save commands write to disk. Library lookups, file reading and the model
 * calls themselves are done by the included modules.
 */
#include "console/agent.h"

#include "console/colours.h"
#include "console/saved_piece.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/paths.h"
#include "core/regex.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/console_keys.h"
#include "platform/detached_process.h"
#include "study_library/library.h"
#include "study_library/notes.h"
#include "study_library/research.h"
#include "study_library/settings.h"
#include "study_library/walk.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cstdlib>
#include <cxxabi.h>
#endif

namespace orvant::console {

namespace lib = study_library;

// The prompt template for /sermon. deep_turn() puts the user's request in place of {arg}, so that
// marker has to survive any rewording, or the model would never be told the topic.
const std::string SERMON_TASK =
    "DEEP MODE / FULL SERMON MANUSCRIPT. Write a complete, preachable sermon manuscript on: {arg}\n\n"
    "Meet the full craft standard: a governing image anchored in Scripture (the text's own image freshened, or one "
    "warranted by a cross-reference you name), an accurate original-language pivot, 3,000+ words of speakable prose, "
    "point titles that arise from this passage, razor-specific application, dual-track invitation. Weave in two to "
    "four supporting cross-references (KJV) from the vault material below, but do NOT stack quotations from famous "
    "preachers. Keep the governing image the servant of sound doctrine, never overrunning it. Quote Scripture only "
    "from the exact text supplied below. Manuscript only — no preamble, no postamble.";

// Printed in this order by banner(), which shows the usages alone, and by help(), which adds the
// descriptions. It does not drive the dispatch: a new command also needs a branch in handle() and
// an entry in is_command_word(). The longest usage sets the width of the left column in help().
const std::vector<CommandHelp> COMMAND_HELP = {
    {"/library", "what the library holds"},
    {"/sermons", "list your sermon files"},
    {"/vault <search>", "search the library; the snippets go with your next message"},
    {"/commentary <Book Ch>", "commentaries and cross-references on a chapter, for your next message"},
    {"/verse <ref>", "look up a verse or passage (add \"web\" for the World English Bible)"},
    {"/strongs <#|word>", "a Strong's entry by number (G26, H7225) or word, for your next message"},
    {"/dict <term>", "a Bible dictionary entry, for your next message"},
    {"/topic <theme>", "a topical Bible entry, for your next message"},
    {"/sermon <text>", "a full sermon manuscript by Deep Think, opened as a draft"},
    {"/deep <ask>", "ask Deep Think, your own AI provider"},
    {"/speak [on|off]", "Tobren speaks his replies through the voice companion"},
    {"/save <name>", "save the last reply as a draft and open it"},
    {"/savesermon <title>", "save the last reply as a sermon in the library"},
    {"/load <name>", "read one of your sermon files into the conversation"},
    {"/read <path>", "read a .txt, .md or .docx file into the conversation"},
    {"/paste", "paste a long text, then /end on its own line"},
    {"/clear", "start the conversation afresh"},
    {"/help", "this list"},
    {"/exit", "leave"},
};

// Compares a whole word without regard to case, so "/Help" counts and "/helpful" does not.
// handle() asks it only when no branch took the message, to decide whether to tell the user that
// the word is unknown. Aliases that COMMAND_HELP leaves out, such as /quit and /lib, are listed
// here.
bool is_command_word(std::string_view word) {
    static const std::vector<std::string_view> words = {
        "/exit",       "/quit",   "/clear",   "/sermons", "/load",       "/read",   "/file",
        "/paste",      "/speak",  "/hush",    "/stop",    "/verse",      "/v",      "/vault",
        "/commentary", "/comm",   "/dict",    "/topic",   "/strongs",    "/strong", "/key",
        "/deep",       "/sermon", "/library", "/lib",     "/savesermon", "/save",   "/help"};
    const std::string lower = text::lower(word);
    for (const auto w : words)
        if (lower == w)
            return true;
    return false;
}

namespace {

// Shown by chat_turn() for whatever exception ends a local turn, not just a failed connection;
// desk_down_advice() supplies the line that depends on the cause.
constexpr std::string_view DESK_DOWN =
    "ORVANT can't reach its writing desk right now - your work is saved; try again in a moment.";

// substr() clamps the length, so a text shorter than the prefix simply compares unequal and
// nothing throws.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The text after the first run of white space, trimmed; empty when there is none.
std::string rest_of(std::string_view message) {
    // Compiled once and kept. For "/verse John 3:16" the match ends after the first blank and
    // "John 3:16" is returned; a bare "/verse" gives an empty string, which many commands answer
    // with their usage line.
    static const Regex ws_re(R"(\s+)");
    auto m = ws_re.search(message);
    if (!m)
        return {};
    return text::strip(message.substr(m->end()));
}

// The message after its first n characters, trimmed.
std::string after_chars(std::string_view message, std::size_t n) {
    // Used for commands whose name has a fixed length: with n = 5, both "/load Grace" and
    // "/loadGrace" give "Grace", where rest_of() would need the blank.
    return text::strip(text::slice(message, n));
}

// Fills up with blanks on the right, counting by text::length() rather than bytes. "Lexicons:" is
// 9 long, so a column of 21 adds 12 blanks; a label already that long comes back unchanged.
std::string pad(std::string_view label, std::size_t column) {
    std::string out(label);
    while (text::length(out) < column)
        out += ' ';
    return out;
}

// .md notes below a folder (dot names not counted), less those named `index`.
std::size_t count_notes(const fs::path& folder, std::string_view index = {}) {
    // With an empty index name every note found counts; otherwise a file of exactly that name is
    // passed over in whichever subfolder it lies, so that a folder's table of contents is not
    // taken for a work.
    std::size_t n = 0;
    for (const auto& p : lib::detail::glob_recursive(folder, ".md"))
        if (index.empty() || p.filename().string() != index)
            ++n;
    return n;
}

// Drops a trailing " Bible Dictionary", so a folder "X Bible Dictionary" is shown as "X". The size
// test is strict: a folder named by the suffix alone keeps its name instead of becoming empty.
std::string dictionary_short_name(std::string_view folder) {
    constexpr std::string_view suffix = " Bible Dictionary";
    if (folder.size() > suffix.size() && folder.substr(folder.size() - suffix.size()) == suffix)
        return std::string(folder.substr(0, folder.size() - suffix.size()));
    return std::string(folder);
}

// An existing folder without any .md file counts as not held, so the lists shown to the user don't
// name a work that has no entries to offer.
bool has_notes(const fs::path& folder) {
    return count_notes(folder) > 0;
}

// The error_code overloads keep a missing or unreadable path from throwing; it just yields false
// at the first test. An empty file does not count either.
bool has_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0;
}

// The error's type as written in the source (the compiler's own form where it cannot be undone).
std::string type_name(const std::exception& e) {
    // what() and typeid work on the reference, and std::exception is polymorphic, so this names
    // the class actually thrown rather than std::exception.
    const char* raw = typeid(e).name();
#if __has_include(<cxxabi.h>)
    int status = 0;
    // Given no buffer, the function allocates one with malloc, so it must be released with
    // std::free and not delete. The text is copied into a std::string first. When status is not 0
    // the raw name below is returned instead.
    char* readable = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && readable) {
        std::string name(readable);
        std::free(readable);
        return name;
    }
#endif
    return raw;
}

std::string now_with_fraction() {
    // Seconds and fraction both come from this one reading; asking the clock twice could pair the
    // fraction with the wrong second.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Keeps the part below one second: a count ending in 5001234 microseconds leaves 1234, which
    // is printed padded to six digits as ".001234". Without the padding it would read as ".1234".
    // A fraction of exactly zero is left out altogether.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm local{};
    localtime_r(&t, &local);
    std::ostringstream s;
    s << std::put_time(&local, "%Y-%m-%dT%H:%M:%S");
    if (micros != 0)
        s << '.' << std::setw(6) << std::setfill('0') << micros;
    return s.str();
}

// The row in the colour, its leading blanks left plain (as say() prints).
std::string coloured(std::string_view row, std::string_view colour) {
    // A row of blanks alone gives npos, which min() turns into the row's size; the substr() calls
    // below would otherwise throw.
    const std::size_t text_at = std::min(row.find_first_not_of(' '), row.size());
    return std::string(row.substr(0, text_at)) + std::string(colour) + std::string(row.substr(text_at)) +
           std::string(RESET);
}

// What to do when the local model failed, naming the address that was tried.
std::string desk_down_advice(const std::exception& e, const std::string& url) {
    // The pointer form of dynamic_cast gives null for other exception types, so they fall through
    // to the second text. Connect and Timeout mean that no answer came, hence the advice to start
    // the server; any other failure points to desk.log, which log_failure() has written by then.
    const auto* http_error = dynamic_cast<const http::HttpError*>(&e);
    if (http_error &&
        (http_error->kind() == http::ErrorKind::Connect || http_error->kind() == http::ErrorKind::Timeout))
        return "(nothing answered at " + url + ": start the local model server, or set " +
               std::string(settings::TOBREN_LOCAL_URL_NAME) + " to its address)";
    return "(the local model server at " + url + " failed: desk.log has the details; start it again, or set " +
           std::string(settings::TOBREN_LOCAL_URL_NAME) + " to another address)";
}

// Binary mode leaves the line ends as given, and app mode adds after what is already there.
// Streams don't throw by default, so a file that cannot be opened or written is passed over
// silently, which suits its use for logs.
void append_file(const fs::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

} // namespace

// Gathers the files the console writes under one data directory. The config holds a plain pointer
// to the library and does not own it, so the library must outlive the config and the Agent made
// from it.
ConsoleConfig standard_config(const study_library::Library& library, const settings::Settings& s) {
    ConsoleConfig c;
    const fs::path data = paths::data_dir();
    c.sermons_dir = data / "sermons";
    c.drafts_dir = data / "drafts";
    c.history_file = data / "session_history.jsonl";
    c.line_history = data / "console_history.txt";
    c.desk_log = data / "desk.log";
    c.library = &library;
    c.local_url = settings::tobren_local_url(s, std::string(LOCAL_CHAT_URL));
    c.deep = DeepThink::standard();
    c.voice = Voice::standard_config();
    c.opener = standard_opener();
    c.editor_name = platform::text_editor_name();
    return c;
}

bool cooked_input_wanted(const settings::Settings& s) {
    return s.tobren_cooked;
}

// Looks at the disk on each call, so the banner, /library and the /dict usage line name what is
// there at that moment. Lexicons are judged by a file that isn't empty, dictionaries and topical
// works by a folder with at least one note.
HeldWorks held_works(const lib::Library& library) {
    const auto& paths = library.paths();
    HeldWorks held;
    // One Strong's file is enough, Greek or Hebrew; the two share a single label.
    if (has_file(paths.VAULT_LEXICON / "strongs_greek.json") || has_file(paths.VAULT_LEXICON / "strongs_hebrew.json"))
        held.lexicons.emplace_back("Strong's");
    if (has_file(paths.VAULT_LEXICON / std::string(lib::HEBREW_LEXICON_FILE)))
        held.lexicons.emplace_back(lib::HEBREW_LEXICON_LABEL);
    if (has_file(paths.VAULT_LEXICON / std::string(lib::GREEK_LEXICON_FILE)))
        held.lexicons.emplace_back(lib::GREEK_LEXICON_LABEL);
    // The order here is the order shown. EXTRA_DICTIONARY comes last, and dict() leaves it out
    // again when it names the dictionaries it searched.
    for (const auto folder : {lib::DICTIONARIES[0], lib::DICTIONARIES[1], EXTRA_DICTIONARY})
        if (has_notes(paths.VAULT_DICT / std::string(folder)))
            held.dictionaries.push_back(dictionary_short_name(folder));
    if (has_notes(paths.VAULT_TOPICAL / std::string(lib::TOPICAL_FOLDER)))
        held.topical.emplace_back(lib::TOPICAL_TITLE);
    return held;
}

// Counts the .md files lying directly in each folder below the commentaries, not those deeper
// down; names starting with a dot are skipped at both levels. count_notes() walks the whole tree
// instead, so the figures in the banner and in /library can differ.
VaultStats _vault_stats(const lib::Library& library) {
    VaultStats stats;
    const auto listing = lib::detail::list_folder(library.paths().VAULT_COMMENTARIES);
    auto hidden = [](const fs::path& p) { return p.filename().string().starts_with('.'); };
    for (const auto& book : listing.folders)
        if (!hidden(book))
            for (const auto& file : lib::detail::list_folder(book).files)
                if (!hidden(file) && lib::detail::ends_with_md_any_case(file))
                    ++stats.commentaries;
    stats.kjv = lib::detail::is_folder(library.paths().VAULT_KJV);
    // Cross-references are reported only together with the KJV folder, because the banner words
    // them as an addition to "full KJV".
    stats.crossrefs = stats.kjv && library.holds_crossrefs();
    return stats;
}

// The parameter has been moved from by the time m_voice is built, so it reads m_config.voice.
// Members are initialised in the order of their declaration, so m_config must stay declared before
// m_voice.
Agent::Agent(ConsoleConfig config, MessageInput& input, std::ostream& out)
    : m_config(std::move(config)), m_input(input), m_out(out), m_voice(m_config.voice) {}

// Long lines wrap at the terminal's width at blanks; every row as far in as the first.
void Agent::say(std::string_view colour, std::string_view line, std::string_view whole) {
    // The line's own leading blanks are added to the usual two and repeated on every row: "  KJV:
    // love" is set in by four, and so are its continuation rows. A line of blanks alone is handled
    // by min(), as find_first_not_of() then gives npos.
    const std::size_t text_at = std::min(line.find_first_not_of(' '), line.size());
    const std::string indent = "  " + std::string(line.substr(0, text_at));
    line.remove_prefix(text_at);
    // Searched after the blanks are removed, so the offset fits the shortened line. A caller
    // passes a path or name here that must not be broken at its own blanks; when it is empty or
    // does not occur, the line wraps as ordinary words.
    const std::size_t whole_at = whole.empty() ? std::string_view::npos : line.find(whole);
    std::vector<std::string> rows;
    if (whole_at == std::string_view::npos) {
        rows = wrap_words(line, m_config.columns(), indent, indent);
    } else if (text::columns(indent) + text::columns(whole) > m_config.columns()) {
        rows = {indent + std::string(line)}; // it cannot fit a row anyway: not broken at its blanks
    } else {
        // The words around it, and it as one item.
        std::vector<std::string> items = text::split_ws(line.substr(0, whole_at));
        // The items are joined again with single blanks, so callers put blanks around such a name
        // in the line; a bracket or quote set directly against it would be pushed one blank away.
        items.emplace_back(whole);
        for (auto& word : text::split_ws(line.substr(whole_at + whole.size())))
            items.push_back(std::move(word));
        rows = wrap_items(items, m_config.columns(), indent, " ", indent);
    }
    for (const auto& row : rows)
        m_out << coloured(row, colour) << "\n";
    m_out << std::flush;
}

// Long lines wrap at the terminal's width, later lines under the first one's text.
void Agent::say_wrapped(std::string_view colour, std::string_view line) {
    // Unlike say(), it indents later rows by four against two for the first, which marks them as
    // one longer notice.
    for (const auto& row : wrap_words(line, m_config.columns(), "  ", "    "))
        m_out << coloured(row, colour) << "\n";
    m_out << std::flush;
}

void Agent::farewell() {
    m_out << "\n  " << GREY << "Grace and peace to you..." << RESET << "\n" << std::flush;
}

void Agent::banner() {
    // Both callables may be unset, and calling an empty one would throw, so each is tested before
    // configured() is asked. deep_turn() applies the same conditions, so the title promises Claude
    // only when /deep would get past them.
    const bool deep_ready = m_config.deep.chat && m_config.deep.configured && m_config.deep.configured();
    const std::size_t width = m_config.columns();
    const std::vector<std::string> title = {"TOBREN", "Baptist Seminary Writing Agent",
                                            deep_ready ? "hybrid (gemma4:26b + Claude)" : "100% local (gemma4:26b)"};
    const auto title_rows = wrap_items(title, width, "  ", "  ·  ");
    m_out << "\n";
    for (std::size_t i = 0; i < title_rows.size(); ++i) {
        // The name heads the first row and is printed by itself in gold. What follows starts with
        // the two blanks of the separator; they are cut off and printed again outside the colour.
        // On a terminal so narrow that the name stands alone, nothing is left and this part is
        // skipped.
        if (i == 0) {
            // The name gold and bold, the rest of its row grey.
            const std::string rest = title_rows[0].substr(std::string_view("  TOBREN").size());
            m_out << "  " << GOLD << BOLD << "TOBREN" << RESET;
            if (!rest.empty())
                m_out << "  " << GREY << rest.substr(2) << RESET;
            m_out << "\n";
        } else {
            m_out << coloured(title_rows[i], GREY) << "\n";
        }
    }

    const auto stats = _vault_stats(*m_config.library);
    std::vector<std::string> held_items = {"✝  " + std::to_string(list_sermons(m_config.sermons_dir).size()) +
                                           " sermons"};
    // The component can be missing altogether or present without its texts, so both are tested
    // before the Bible is listed.
    if (const auto* scripture = m_config.library->scripture(); scripture && scripture->available())
        held_items.emplace_back("KJV+WEB Bible");
    // Shown when either part exists. With 12 commentaries, the KJV folder and cross-references it
    // reads "Theology vault (12 commentaries · full KJV + cross-refs)".
    if (stats.commentaries > 0 || stats.kjv) {
        std::string vault = "Theology vault (" + std::to_string(stats.commentaries) + " commentaries";
        if (stats.kjv)
            vault += stats.crossrefs ? " · full KJV + cross-refs" : " · full KJV";
        held_items.push_back(vault + ")");
    }
    const HeldWorks held = held_works(*m_config.library);
    if (!held.lexicons.empty())
        held_items.push_back(text::join(held.lexicons, " + "));
    // Each list becomes a single item, so wrapping treats the dictionaries as one unit and the
    // topical works as another.
    for (const auto& works : {held.dictionaries, held.topical})
        if (!works.empty())
            held_items.push_back(text::join(works, " / "));
    std::error_code ec;
    // Tests for the launcher file alone; the voice itself is started later by /speak.
    if (fs::is_regular_file(m_config.voice.launcher, ec))
        held_items.emplace_back("voice (Kokoro)");
    for (const auto& row : wrap_items(held_items, width, "  ", " ·  ", "     "))
        m_out << coloured(row, GREY) << "\n";

    std::vector<std::string> items;
    for (const auto& command : COMMAND_HELP)
        items.emplace_back(command.usage);
    for (const auto& row : wrap_items(items, width))
        m_out << coloured(row, GREY) << "\n";
    const std::string hint = "commentary + cross-refs auto-load when you name a passage; @" +
                             platform::example_document_path() + " embeds a file; /help lists the commands";
    for (const auto& row : wrap_words(hint, width, "   ", "   "))
        m_out << coloured(row, GREY) << "\n";
    m_out << "\n" << std::flush;
}

void Agent::help() {
    const std::size_t width = m_config.columns();
    std::size_t column = 0;
    for (const auto& command : COMMAND_HELP)
        column = std::max(column, text::columns(command.usage));
    column += 4; // two blanks before the usage, two after the longest
    m_out << "  " << CREAM << "Commands (anything else is a message to Tobren):" << RESET << "\n";
    for (const auto& command : COMMAND_HELP) {
        // The longest usage, "/commentary <Book Ch>", is 21 columns, which makes the column 25;
        // descriptions therefore move below their commands on terminals under 25 + 24 = 49
        // columns.
        const std::string usage = "  " + std::string(command.usage);
        // On a narrow terminal the description goes below its command.
        if (width < column + 24) {
            m_out << CREAM << usage << RESET << "\n";
            for (const auto& row : wrap_words(command.what, width, "      "))
                m_out << coloured(row, GREY) << "\n";
            continue;
        }
        // Every row is wrapped with the full column of blanks in front. The first row then gives
        // up as many of them as the usage takes: "  /help" is 7 long, so 18 of the 25 blanks
        // remain and the descriptions line up.
        const auto rows = wrap_words(command.what, width, std::string(column, ' '));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i == 0)
                m_out << CREAM << usage << RESET << GREY << rows[0].substr(usage.size()) << RESET << "\n";
            else
                m_out << GREY << rows[i] << RESET << "\n";
        }
    }
    say_wrapped(GREY, "A passage named in a message brings its commentary and cross-references along; @" +
                          platform::example_document_path() + " (or @\"a path with blanks\") embeds that file.");
    m_out << "\n" << std::flush;
}

void Agent::main() {
    std::error_code ec;
    // A failure goes into ec and is not reported here, so the conversation still starts; saving a
    // draft later reports its own error.
    fs::create_directories(m_config.drafts_dir, ec);
    if (m_config.start_reader)
        m_config.start_reader();
    banner();
    while (true) {
        std::string message;
        // End of input and an interrupt at the prompt both end the program with the farewell. An
        // interrupt during /paste is caught in paste() and does not arrive here.
        try {
            message = m_input.read_message(std::string(GOLD) + "❯" + std::string(RESET) + " ", m_out);
        } catch (const EndOfInput&) {
            farewell();
            return;
        } catch (const Interrupted&) {
            farewell();
            return;
        }
        if (!handle(std::move(message)))
            return;
    }
}

// Runs one message and returns false only for the exit words, which ends the loop in main(). The
// branches are tried from top to bottom and many match just a prefix, so a longer command must be
// tested before a shorter one that begins it.
bool Agent::handle(std::string message) {
    message = text::strip(message);
    // EF BB BF is the UTF-8 byte order mark, which can lead a piped or pasted text. Left in place
    // it would keep "/help" from being recognised as a command.
    while (starts_with(message, "\xEF\xBB\xBF"))
        message.erase(0, 3);
    if (message.empty())
        return true;
    // The lowered copy is for choosing the branch; the methods mostly get the original text, so
    // that titles, paths and search words keep their case.
    const std::string low = text::lower(message);
    const std::string rest = rest_of(message);

    if (low == "/exit" || low == "/quit" || low == "exit") {
        farewell();
        return false;
    }
    // Takes "/help" alone or followed by a blank, so "/helpful" goes on to the branches below and
    // is sent as a message with the notice about unknown commands.
    if (low == "/help" || starts_with(low, "/help ")) {
        help();
    } else if (low == "/clear") {
        // Only the conversation is emptied. Texts waiting in m_staged still go with the next
        // message, and m_last_reply can still be saved.
        m_conversation = Json::array();
        say(GREY, "(history cleared)");
    } else if (low == "/sermons") {
        const auto sermons = list_sermons(m_config.sermons_dir);
        if (sermons.empty()) {
            say(GREY, "no sermons yet — put your .txt, .docx and .pdf files in " + m_config.sermons_dir.string(),
                m_config.sermons_dir.string());
        } else {
            for (const auto& path : sermons)
                say(CREAM, path, path);
            m_out << "\n" << std::flush;
        }
    } else if (starts_with(low, "/load")) {
        load_sermon(message);
    } else if (starts_with(low, "/read") || starts_with(low, "/file")) {
        read_file(rest);
    } else if (low == "/paste") {
        paste();
    } else if (starts_with(low, "/speak")) {
        speak_command(low);
    } else if (low == "/hush" || low == "/stop") {
        m_voice.stop_speaking();
        say(GREY, "(silenced)");
    } else if (starts_with(low, "/verse") || starts_with(low, "/v ")) {
        // The short form needs its blank: a bare "/v" prefix would also catch "/vault", which is
        // tested further down.
        verse(rest);
    } else if (starts_with(low, "/vault")) {
        vault(rest);
    } else if (starts_with(low, "/commentary") || starts_with(low, "/comm")) {
        commentary(rest);
    } else if (starts_with(low, "/dict")) {
        dict(rest);
    } else if (starts_with(low, "/topic")) {
        topic(rest);
    } else if (starts_with(low, "/strongs") || starts_with(low, "/strong")) {
        strongs(rest);
    } else if (starts_with(low, "/key")) {
        say(GREY, "API keys are managed in ORVANT PRO: open Settings > Equip your own AI.");
    } else if (starts_with(low, "/deep") || (starts_with(low, "/sermon") && !starts_with(low, "/sermons"))) {
        // "/sermons" with something after it is kept out of this branch, since it would otherwise
        // start a manuscript. The whole message is passed on, because deep_turn() logs it as typed
        // and cuts off the command itself.
        deep_turn(message, starts_with(low, "/sermon"));
    } else if (starts_with(low, "/library") || low == "/lib") {
        library_summary();
    } else if (starts_with(low, "/savesermon")) {
        // Has to come before /save, whose prefix it shares. In the other order "/savesermon Grace"
        // would be taken as a draft to be named "sermon Grace.txt".
        save_sermon(rest);
    } else if (starts_with(low, "/save")) {
        save_draft(message);
    } else {
        // A message that merely starts with a slash is still sent. The notice is for mistyped
        // commands, and words that is_command_word() knows go through without it.
        if (starts_with(message, "/")) {
            const std::string word = text::split_ws(message).front();
            if (!is_command_word(word))
                say_wrapped(GREY, "(" + word + " is not a command — sent as a message; /help lists the commands)");
        }
        chat_turn(message);
    }
    return true;
}

// ---- sermons and files -------------------------------------------------------------------------------

void Agent::load_sermon(const std::string& message) {
    // Cuts the five characters of "/load", so the rest is the query even without a blank.
    const std::string query = after_chars(message, 5);
    const auto matches = find_sermon(m_config.sermons_dir, query);
    if (matches.empty()) {
        say(GREY, "no sermon matches '" + query + "'. Try /sermons to list them.");
        return;
    }
    // Several matches are listed and nothing is loaded; the user repeats the command with more of
    // the name.
    if (matches.size() > 1) {
        say(GREY, "multiple matches — be more specific:");
        for (const auto& m : matches)
            say(CREAM, m, m);
        return;
    }
    const std::string& path = matches.front();
    std::string body;
    // The file is read before the conversation is touched, so a failure leaves no half-made
    // exchange behind.
    try {
        body = read_doc(m_config.sermons_dir / path);
    } catch (const std::exception& e) {
        say(GREY, e.what());
        return;
    }
    // Loading adds a user message with the text and an answer written here in the assistant's
    // name, without calling a model. The pair keeps the two roles alternating, so the user's next
    // message follows an assistant turn.
    m_conversation.push_back(Json{{"role", "user"},
                                  {"content", "Here is my sermon '" + path +
                                                  "' for reference. Study its voice and content; we will work from "
                                                  "it.\n\n" +
                                                  body}});
    m_conversation.push_back(
        Json{{"role", "assistant"},
             {"content",
              "I've read '" + path + "'. I have its voice and substance in mind. What would you like to do with it?"}});
    say(GREEN, "✓ loaded " + path + " (" + std::to_string(text::length(body)) + " chars) into Tobren's context", path);
}

void Agent::read_file(const std::string& rest) {
    // Quotes around the path are taken off, so a path with blanks can be given as it is often
    // copied, in double quotes.
    const std::string path = text::strip_chars(rest, "\"");
    if (path.empty()) {
        say(GREY, "usage: /read <full path to a .txt/.md/.docx file>");
        return;
    }
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(path), ec)) {
        say(GREY, "file not found: " + path, path);
        return;
    }
    // The model is told the file's own name and not the folders that lead to it.
    const std::string name = files::last_component(path);
    std::string body;
    try {
        body = read_doc(fs::path(path));
    } catch (const std::exception& e) {
        say(GREY, e.what());
        return;
    }
    m_conversation.push_back(
        Json{{"role", "user"},
             {"content",
              "Here is the file '" + name + "' for reference. Read it carefully; we will work from it.\n\n" + body}});
    m_conversation.push_back(
        Json{{"role", "assistant"},
             {"content", "I've read '" + name + "'. I have its contents in mind. What would you like to do with it?"}});
    say(GREEN, "✓ read " + name + " (" + std::to_string(text::length(body)) + " chars) into Tobren's context", name);
}

void Agent::paste() {
    say(GREY, "paste your text now, then type /end on its own line to finish:");
    std::vector<std::string> lines;
    // An interrupt ends the capture but not the program: the lines gathered so far are kept and
    // staged just as after /end.
    try {
        while (true) {
            LineItem item = m_input.next_line();
            if (item.kind == LineItem::Kind::End) {
                // Kept for the loop, which ends on it; taken here it would wait for input forever.
                m_input.push_back(std::move(item));
                break;
            }
            // The end mark is recognised in any case and with blanks around it, but it must stand
            // alone on its line; "/end of part one" is kept as text.
            const std::string mark = text::lower(text::strip(item.text));
            if (mark == "/end" || mark == "/done")
                break;
            lines.push_back(std::move(item.text));
        }
    } catch (const Interrupted&) {
    }
    const std::string captured = text::strip(text::join(lines, "\n"));
    if (captured.empty()) {
        say(GREY, "(nothing captured)");
        return;
    }
    // Staged rather than sent, so the user can still type the request that goes with it. Several
    // pastes and lookups may wait together, each under its own label.
    m_staged.emplace_back("pasted text", captured);
    say(GREEN, "✓ captured " + std::to_string(text::length(captured)) +
                   " chars — it will be attached to your next message (or /sermon, /deep)");
}

// ---- voice -------------------------------------------------------------------------------------------

void Agent::speak_command(const std::string& lowered) {
    // The text is already in lower case, so "/speak OFF" arrives as "off". Anything other than
    // "off", "0" or "false", including nothing at all, asks for the voice to be turned on.
    const std::string arg = text::strip(std::string_view(lowered).substr(std::string_view("/speak").size()));
    if (arg == "off" || arg == "0" || arg == "false") {
        m_voice_on = false;
        m_voice.stop_speaking();
        say(GREEN, "voice OFF");
        return;
    }
    say(GREY, "starting voice (loading Kokoro)...");
    // m_voice_on is set only after the voice has started; on failure it keeps its earlier value.
    // chat_turn() and run_deep() look at this flag before they speak a reply.
    if (m_voice.ensure_voice()) {
        m_voice_on = true;
        say(GREEN, "voice ON — Tobren will speak his replies here");
    } else {
        say(GREY, "could not start voice daemon (is voice\\.venv set up?)");
    }
}

// ---- lookups -----------------------------------------------------------------------------------------

void Agent::verse(const std::string& rest) {
    const auto* component = m_config.library->scripture();
    if (!component) {
        say(GREY, "scripture module unavailable");
        return;
    }
    // A translation counts only at the end and after white space: "John 3:16 web" gives "WEB" and
    // the reference "John 3:16". With no such ending the KJV is used.
    static const Regex translation_re(R"(\s(kjv|web)\s*$)", Regex::IgnoreCase);
    std::string reference = rest;
    std::string translation = "KJV";
    if (auto m = translation_re.search(reference)) {
        translation = text::upper(m->str(1));
        reference = text::strip(reference.substr(0, m->start()));
    }
    const auto result = component->lookup(reference, translation);
    if (result.error) {
        say(GREY, *result.error);
        return;
    }
    // Printed line by line, because say() wraps its text as one paragraph and would run the verses
    // together.
    for (const auto& line : text::split(result.text, "\n"))
        say(GREEN, line);
}

void Agent::vault(const std::string& query) {
    if (query.empty()) {
        say(GREY, "usage: /vault <search terms>   (searches commentaries, papers, class notes, ABA)");
        return;
    }
    // The screen shows each snippet shortened to 160, but the staged block carries it in full,
    // headed by its path relative to the library's root so that the model can tell the sources
    // apart.
    const auto hits = m_config.library->vault_search(query, 6);
    if (hits.empty()) {
        say(GREY, "nothing in the vault matches '" + query + "'");
        return;
    }
    say(CREAM, std::to_string(hits.size()) + " vault matches for '" + query + "':");
    std::vector<std::string> blocks;
    for (const auto& hit : hits) {
        const std::string rel = hit.path.lexically_relative(m_config.library->root()).string();
        say(CREAM, rel, rel);
        say(GREY, "  " + text::cut(hit.snippet, 160) + "...");
        blocks.push_back("[VAULT: " + rel + "]\n" + hit.snippet);
    }
    m_staged.emplace_back("vault search: " + query, text::join(blocks, "\n\n"));
    say(GREEN,
        "✓ attached " + std::to_string(hits.size()) + " snippets to your next message (/read <path> for a full note)");
}

void Agent::commentary(const std::string& rest) {
    const auto passages = lib::parse_passages(rest);
    if (passages.empty()) {
        say(GREY, "usage: /commentary <Book Chapter>   e.g. /commentary Galatians 2");
        return;
    }
    // Only the first passage named is used: "/commentary Galatians 2 and Romans 8" loads Galatians
    // 2 if that is parsed first.
    const auto& p = passages.front();
    const std::string chapter = p.book + " " + std::to_string(p.chapter);
    const auto entries = m_config.library->commentary_on(p.book, p.chapter, 12000);
    const std::string refs = m_config.library->crossrefs_for(p.book, p.chapter, 4000);
    // Either source is enough. When there are cross-references and no commentary, the message
    // below says "cross-references" in place of the commentators' names.
    if (entries.empty() && refs.empty()) {
        say(GREY, "no commentary on " + chapter + " in the vault yet");
        return;
    }
    std::vector<std::string> blocks;
    std::vector<std::string> names;
    for (const auto& e : entries) {
        blocks.push_back("[COMMENTARY — " + e.commentator + " on " + chapter + "]\n" + e.section);
        names.push_back(e.commentator);
    }
    if (!refs.empty())
        blocks.push_back("[CROSS-REFERENCES — " + chapter + "]\n" + refs);
    m_staged.emplace_back("commentary on " + chapter, text::join(blocks, "\n\n"));
    say(GREEN, "✓ loaded " + chapter + " commentary (" +
                   (names.empty() ? "cross-references" : text::join(names, ", ")) +
                   ") — attached to your next message");
}

void Agent::dict(const std::string& rest) {
    // No term and a term without an entry both leave this empty and get the same usage line, which
    // therefore shows what was looked for.
    std::optional<lib::DictEntry> entry;
    if (!rest.empty())
        entry = m_config.library->dict_lookup(rest);
    if (!entry) {
        std::vector<std::string> searched;
        // Names just the dictionaries present on disk, less the extra one, so the user sees which
        // works the term was sought in.
        for (const auto& name : held_works(*m_config.library).dictionaries)
            if (name != dictionary_short_name(EXTRA_DICTIONARY))
                searched.push_back(name);
        const std::string names =
            searched.empty() ? "no Bible dictionary in the library yet" : text::join(searched, " / ");
        say(GREY, "usage: /dict <name or term>   (" + names + "; no entry for '" + rest + "')");
        return;
    }
    say(CREAM, entry->headword + "  (" + entry->dictionary + ")");
    // The preview stops at 200, while the whole body is staged for the model; topic() does the
    // same.
    say(GREY, text::cut(entry->body, 200) + "...");
    m_staged.emplace_back("dictionary: " + entry->headword,
                          "[DICTIONARY — " + entry->headword + " (" + entry->dictionary + ")]\n" + entry->body);
    say(GREEN, "✓ attached to your next message");
}

void Agent::topic(const std::string& rest) {
    std::optional<lib::TopicEntry> entry;
    if (!rest.empty())
        entry = m_config.library->topic_lookup(rest);
    const std::string title(lib::TOPICAL_TITLE);
    if (!entry) {
        say(GREY, "usage: /topic <theme>   (" + title + "; no topic matched '" + rest + "')");
        return;
    }
    say(CREAM, entry->heading + "  (" + title + ")");
    say(GREY, text::cut(entry->body, 200) + "...");
    m_staged.emplace_back("topic: " + entry->heading,
                          "[TOPICAL — " + entry->heading + " (" + title + ")]\n" + entry->body);
    say(GREEN, "✓ attached to your next message");
}

void Agent::strongs(const std::string& rest) {
    if (rest.empty()) {
        say(GREY, "usage: /strongs G26   or   /strongs H7225   or   /strongs agape");
        return;
    }
    const auto entries = m_config.library->strongs_lookup(rest);
    if (entries.empty()) {
        say(GREY, "no Strong's entry for '" + rest + "' (try a number like G26/H7225 or a transliteration)");
        return;
    }
    std::vector<std::string> blocks;
    // One word can bring several entries. Each is printed briefly here, with empty fields left
    // out, and formatted for the model by the library; all of them are staged as one text under
    // the term that was asked for.
    for (const auto& [key, e] : entries) {
        say(CREAM, key + "  " + e.lemma + "  (" + e.translit + ")");
        if (!e.def.empty())
            say(GREY, "  " + e.def);
        if (!e.kjv.empty())
            say(GREY, "  KJV: " + e.kjv);
        blocks.push_back(m_config.library->_fmt_strongs(key, e));
    }
    m_staged.emplace_back("Strong's " + rest, text::join(blocks, "\n\n"));
    say(GREEN, "✓ attached " + std::to_string(entries.size()) + " lexicon entr" + (entries.size() == 1 ? "y" : "ies") +
                   " to your next message");
}

// ---- library summary ---------------------------------------------------------------------------------

void Agent::library_summary() {
    const auto& paths = m_config.library->paths();
    std::size_t series = 0;
    // Each line of the index note that begins with "- " counts as one series. If the note cannot
    // be read the count stays 0 and the summary is still printed.
    if (auto index = files::read_text(paths.VAULT_COMMENTARIES / "Commentaries.md"))
        for (const auto& line : text::split(*index, "\n"))
            if (starts_with(line, "- "))
                ++series;
    // The width given to the labels. With four blanks in front the values begin at 4 + 21 = 25,
    // and that is also how far wrapped rows are set in, so they continue under the value.
    constexpr std::size_t column = 21;
    const std::size_t width = m_config.columns();
    const std::string hang(4 + column, ' ');
    auto grey = [&](const std::string& line) {
        for (const auto& row : wrap_words(line, width, "    ", hang))
            m_out << coloured(row, GREY) << "\n";
    };
    const HeldWorks held = held_works(*m_config.library);
    auto listed = [](const std::vector<std::string>& works, std::string_view sep) {
        return works.empty() ? std::string("none in the library yet") : text::join(works, sep);
    };
    m_out << "  " << CREAM << "Your Resource Library — what Tobren can draw on:" << RESET << "\n";
    grey("KJV chapters:        " + std::to_string(count_notes(paths.VAULT_KJV)));
    grey("Commentaries:        " + std::to_string(count_notes(paths.VAULT_COMMENTARIES)) + " notes / " +
         std::to_string(series) + " series (Baptist/ABA-aligned pulled first)");
    grey(pad("Lexicons:", column) + listed(held.lexicons, " + "));
    grey(pad("Dictionaries:", column) + listed(held.dictionaries, " / "));
    grey(pad("Topical:", column) + listed(held.topical, " / "));
    // The folder's own index note is named here so that it is not counted as a work.
    grey("Baptist Library:     " + std::to_string(count_notes(paths.VAULT_BAPTIST, "Baptist Library.md")) + " works");
    grey("History/Background:   " + std::to_string(count_notes(paths.VAULT_HISTORY, "History & Background.md")) +
         " works");
    std::vector<std::string> items = {"Commands:", "/sermon", "/deep",  "/commentary", "/vault",
                                      "/strongs",  "/dict",   "/topic", "/verse",      "/savesermon"};
    for (const auto& row : wrap_items(items, width, "  ", " "))
        m_out << coloured(row, GREY) << "\n";
    m_out << "\n" << std::flush;
}

// ---- saving ------------------------------------------------------------------------------------------

void Agent::save_sermon(const std::string& rest) {
    const std::string title = rest.empty() ? "Untitled Sermon" : rest;
    // A reply of blanks alone is refused as well, so an empty note does not enter the library that
    // searches draw on.
    if (text::strip(m_last_reply).empty()) {
        say(GREY, "nothing to save yet — generate a sermon first");
        return;
    }
    try {
        const fs::path path = save_console_piece(m_config.library->paths().VAULT_SERMONS, title, m_last_reply);
        say(GREEN, "✓ saved to your Sermons folder: " + path.string(), path.string());
        say(GREY, "(now searchable in the vault and part of Tobren's voice-learning set)");
    } catch (const std::exception& e) {
        say(GREY, std::string("could not save: ") + e.what());
    }
}

void Agent::save_draft(const std::string& message) {
    // Cuts the five characters of "/save". Without a name the draft becomes "tobren_draft.txt".
    std::string name = after_chars(message, 5);
    if (name.empty())
        name = "tobren_draft";
    const std::string lower = text::lower(name);
    auto ends = [&](std::string_view s) {
        return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    // Compared in lower case, so "Grace.MD" keeps its ending, while "Grace" becomes "Grace.txt"
    // and "Grace.docx" becomes "Grace.docx.txt".
    if (!ends(".txt") && !ends(".md"))
        name += ".txt";
    // A name that would leave the drafts folder is refused; any other is made safe, as the delivered copy is.
    auto path = files::join_inside(m_config.drafts_dir, name);
    try {
        // Thrown inside the same function so that a refused name and a failed write share one
        // report and one way out, before anything is delivered.
        if (!path)
            throw OrvantError("not a file name inside the drafts folder: " + name);
        // The joined path has served as the test and is replaced: the file is written under the
        // cleaned name, directly in the drafts folder.
        path = m_config.drafts_dir / draft_file_name(name);
        files::write_atomic(*path, m_last_reply);
    } catch (const std::exception& e) {
        say(GREY, std::string("could not save: ") + e.what());
        return;
    }
    say(GREEN, "✓ saved last response to " + path->string(), path->string());
    // Comes after the write, so the draft is already on disk even if the editor cannot be opened;
    // then only a blank line is printed.
    if (deliver_draft(m_config.drafts_dir, name, m_last_reply, m_config.opener))
        say(GREEN, "✓ opened on " + m_config.editor_name);
    else
        m_out << "\n" << std::flush;
}

// ---- turns -------------------------------------------------------------------------------------------

void Agent::log_turn(const std::string& typed, const std::string& reply, bool deep) {
    // One JSON object per line, holding the message as typed and not the text enriched with files
    // and notes. The "deep" key is present only for deep turns.
    Json line = Json::object();
    line["user"] = typed;
    line["tobren"] = reply;
    if (deep)
        line["deep"] = true;
    // Errors stop here, because the turn itself has succeeded. Let out of here, one would reach
    // the catch block in chat_turn(), which reports the model as down and removes an entry from
    // the conversation.
    try {
        append_file(m_config.history_file, json_text::ascii(line) + "\n");
    } catch (...) {
    }
}

void Agent::log_failure(const std::exception& e) {
    // Called while another failure is being handled, so a second error in writing the log is
    // dropped and the user still gets the advice.
    try {
        // No call trace in C++: the error's type and its full message stand for it.
        std::string report = type_name(e) + ": " + e.what();
        append_file(m_config.desk_log, "[" + now_with_fraction() + "] chat failed:\n" + report + "\n");
    } catch (...) {
    }
}

void Agent::chat_turn(const std::string& message) {
    // File marks are expanded in the typed message first, so an @ inside a pasted text or a vault
    // snippet is not taken for a file to embed. The scripture and vault steps come afterwards and
    // so see the attached texts too.
    std::string content = attach_pending(expand_files(message), m_staged);
    content = m_config.library->inject_scripture(content);
    content = lib::inject_vault(*m_config.library, content, false);
    // The enriched text is what stays in the conversation, so later turns can still refer to the
    // embedded files and passages.
    m_conversation.push_back(Json{{"role", "user"}, {"content", content}});
    try {
        std::string reply;
        {
            // Lives for the model call alone: the inner braces end it before the reply is stored,
            // spoken and logged, and an exception ends it too.
            ReplyInProgress busy;
            reply = ollama_chat(m_conversation, m_out, m_config.local_url);
        }
        m_conversation.push_back(Json{{"role", "assistant"}, {"content", reply}});
        m_last_reply = reply;
        if (m_voice_on)
            m_voice.speak(reply);
        log_turn(message, reply, false);
    } catch (const std::exception& e) {
        log_failure(e);
        m_out << "\n";
        say(GREY, DESK_DOWN);
        say_wrapped(GREY, desk_down_advice(e, m_config.local_url));
        m_out << "\n" << std::flush;
        // Takes the unanswered user message off again when the model call has failed, so that a
        // retry does not leave two user messages in a row.
        m_conversation.erase(m_conversation.size() - 1);
    }
}

// Sends the enriched text to the deep provider as part of the shared conversation, and records the
// typed one in the log. An empty result means that the error has been printed and the caller has
// nothing to deliver.
std::optional<std::string> Agent::run_deep(const std::string& typed, const std::string& enriched) {
    m_conversation.push_back(Json{{"role", "user"}, {"content", enriched}});
    std::string reply;
    try {
        ReplyInProgress busy;
        reply = deep_chat(m_config.deep, m_conversation, m_out);
    } catch (const std::exception& e) {
        // The user message was added before the call, so it is removed here; the conversation is
        // then as it was before the turn. m_last_reply is untouched, so the earlier reply can
        // still be saved.
        m_conversation.erase(m_conversation.size() - 1);
        m_out << "\n  " << GREY << "[deep mode error: " << e.what() << "]" << RESET << "\n\n" << std::flush;
        return std::nullopt;
    }
    m_conversation.push_back(Json{{"role", "assistant"}, {"content", reply}});
    if (m_voice_on)
        m_voice.speak(reply);
    log_turn(typed, reply, true);
    m_last_reply = reply;
    return reply;
}

void Agent::deep_turn(const std::string& message, bool sermon) {
    if (!m_config.deep.chat) {
        say(GREY, "deep module unavailable");
        return;
    }
    // An unset configured callable is treated as no provider and is not called. This and the usage
    // check below return before m_staged is used, so attached texts still wait for the next
    // message.
    if (!(m_config.deep.configured && m_config.deep.configured())) {
        say(GREY, "deep mode needs a configured AI provider. Open ORVANT PRO");
        say(GREY, "  Settings > Equip your own AI to set one up.");
        return;
    }
    const std::string rest = rest_of(message);
    if (rest.empty()) {
        say(GREY, sermon ? "usage: /sermon <passage or topic>" : "usage: /deep <request>");
        return;
    }
    const std::string expanded = expand_files(rest);
    // The template is filled before the staged texts are attached, so a "{arg}" that happens to
    // occur in one of them stays as it is. /deep sends the request without a template.
    std::string task = sermon ? text::replace_all(SERMON_TASK, "{arg}", expanded) : expanded;
    std::string content = attach_pending(task, m_staged);
    content = m_config.library->inject_scripture(content);
    content = lib::inject_vault(*m_config.library, content, true, sermon);
    const auto reply = run_deep(message, content);
    if (!reply)
        return;

    // The quoted form stands first, since the other would stop at the first blank of a quoted path
    // and leave its tail in the name. For /sermon, Psalm 23 @"my notes.txt" loses the file mark
    // and becomes "Psalm 23 (sermon)".
    static const Regex token_re(R"(@"[^"]+"|@\S+)");
    std::string name = text::cut(text::collapse_ws(token_re.replace(rest, "")), 60);
    name = text::strip(name);
    if (name.empty())
        name = "sermon";
    name += sermon ? " (sermon)" : " (deep)";
    // Each deep reply is delivered as a draft without being asked for. If that fails, the text is
    // still in m_last_reply, and /save can write it.
    if (deliver_draft(m_config.drafts_dir, name, *reply, m_config.opener))
        m_out << "  " << GREEN << "✓ draft opened in " << m_config.editor_name << RESET << " " << GREY
              << "(/save <name> to keep another copy)" << RESET << "\n"
              << std::flush;
    else
        say(GREY, "(couldn't open the draft — /save <name> to keep it)");
}

} // namespace orvant::console

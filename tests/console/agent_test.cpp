/*
 * Feeds messages to a console Agent and checks what it prints, what it attaches to the next turn,
 * what it sends to a model and what it writes to disk. The fixture supplies a temporary data
 * folder, the fixture library, a fake local chat server, scripted input and a deep model made of
 * lambdas. Tests mostly go through run() and then look at the coloured output, the recorded
 * requests or the files. The agent is created on first use and takes its configuration once, so a
 * different library has to be chosen before that, while width and failure flags are read through
 * callbacks and can change between messages.
 */
#include "console/agent.h"
#include "console/colours.h"
#include "console/saved_piece.h"
#include "console/scripted.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/regex.h"
#include "core/text.h"
#include "fakes/keyring_session.h"
#include "fakes/model_server_fake.h"
#include "fakes/provider_fake.h"
#include "fakes/voice_fake.h"
#include "models/keystore.h"
#include "models/providers.h"
#include "study_library/library.h"
#include "study_library/scripture_fake.h"
#include "support/closed_port.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace orvant;
using namespace orvant::console;
using orvant::fakes::ChatScript;
using orvant::fakes::FakeModelServer;
using orvant::testing_support::ScriptedLines;
using orvant::testing_support::TempDir;

namespace {

// The tests read this folder in place. SaveSermonWritesTheSavedPieceNote writes into its library,
// so it works on a copy; a new test that saves must do the same or it would change the counts
// others expect.
const fs::path LIBRARY = fs::path(ORVANT_TEST_DATA_DIR) / "console" / "library";

// Removes just the six codes listed. Any other escape sequence stays in the text and breaks an
// exact comparison, so a new colour used by the agent has to be added here.
std::string plain(std::string s) {
    for (auto code : {RESET, BOLD, GOLD, CREAM, GREY, GREEN})
        s = text::replace_all(s, code, "");
    return s;
}

// A closing newline leaves an empty last element, which is why expected lists end in "". Text
// ending in "commands\n\n" gives the row itself followed by two empty strings.
std::vector<std::string> lines_of(const std::string& s) {
    return text::split(plain(s), "\n");
}

// One console over a temporary data folder, the fixture library and a fake model server.
class ConsoleTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, so lines exists before input takes it.
    // The sermons folder is made here but drafts is not, which lets tests see the agent create it.
    ConsoleTest() : library(LIBRARY), input(lines) {
        fs::create_directories(data.path() / "sermons");
        deep_replies.push_back("A deep reply — with a dash.");
    }

    // The callbacks capture this and read the fixture's members when called, so flags set later
    // still take effect. The plain values, library_in_use among them, are copied when config()
    // runs.
    ConsoleConfig config() {
        ConsoleConfig c;
        c.sermons_dir = data.path() / "sermons";
        c.drafts_dir = data.path() / "drafts";
        c.history_file = data.path() / "session_history.jsonl";
        c.desk_log = data.path() / "desk.log";
        c.library = library_in_use;
        c.local_url = model.chat_url();
        // The messages are recorded before the failure flag is looked at, so a failing request
        // still appears in deep_sent. The reply is delivered as a single piece and is not removed
        // from the list, so each deep turn gets the same text.
        c.deep.chat = [this](const Json& messages, const std::function<void(const std::string&)>& on_piece) {
            deep_sent.push_back(messages);
            if (deep_fails)
                throw OrvantError("provider said no");
            std::string reply = deep_replies.front();
            on_piece(reply);
            return reply;
        };
        c.deep.configured = [this] { return deep_configured; };
        c.deep.model_name = [] { return std::string("fake-model"); };
        // Nothing listens on this port and the launcher file doesn't exist, so by default voice
        // can neither be reached nor started. Tests that want voice replace one of the two in
        // their own copy of the configuration.
        c.voice.url = "http://127.0.0.1:" + std::to_string(testing_support::closed_loopback_port());
        c.voice.launcher = data.path() / "voice" / "missing-launcher";
        // The path is recorded even when opener_works is false, so opened lists the attempts and
        // not the successes.
        c.opener = [this](const fs::path& p) {
            opened.push_back(p);
            return opener_works;
        };
        c.editor_name = "Notepad";
        c.columns = [this] { return columns; };
        return c;
    }

    // Creating the agent late gives a test time to set library_in_use or other members first.
    // Later calls return the same agent, so its conversation and staged material carry over from
    // one message to the next within a test.
    Agent& agent() {
        if (!m_agent)
            m_agent = std::make_unique<Agent>(config(), input, out);
        return *m_agent;
    }

    // Runs one message and returns what it printed, colours removed.
    std::string run(const std::string& message) {
        // Clearing first makes the result cover this message alone. The coloured text stays in out
        // afterwards, so a test can check colours after run() has returned the plain version.
        out.str("");
        agent().handle(message);
        return plain(out.str());
    }

    // Needs at least one earlier chat request, since it takes the last one unconditionally. The
    // bodies are kept in a local variable because messages refers into them.
    std::string last_user_content() const {
        const auto bodies = model.chat_bodies();
        const auto& messages = bodies.back()["messages"];
        return messages.back()["content"].get<std::string>();
    }

    TempDir data;
    study_library::Library library;
    const study_library::Library* library_in_use = &library; // what config() hands the agent
    FakeModelServer model;
    ScriptedLines lines;
    LineInput input;
    std::ostringstream out;
    std::vector<Json> deep_sent;
    std::vector<std::string> deep_replies;
    bool deep_configured = true;
    bool deep_fails = false;
    bool opener_works = true;
    std::vector<fs::path> opened;
    std::size_t columns = 80;

private:
    std::unique_ptr<Agent> m_agent;
};

} // namespace

TEST_F(ConsoleTest, BannerWithAndWithoutCommentaries) {
    data.write("sermons/one.txt", "x");
    data.write("sermons/two.docx", "x");
    agent().banner();
    const auto lines = lines_of(out.str());
    // At 80 columns the status row breaks between its parts and goes on under a five-blank indent.
    // The lexicon row with Easton's ends at column 58; a separator of 4 and the 20 columns of
    // "Nave's Topical Bible" would make 82, so that part starts a new row.
    const std::vector<std::string> expected = {
        "",
        "  TOBREN  ·  Baptist Seminary Writing Agent  ·  hybrid (gemma4:26b + Claude)",
        "  ✝  2 sermons ·  Theology vault (3 commentaries · full KJV + cross-refs)",
        "     Strong's + Brown-Driver-Briggs + Thayer's ·  Easton's",
        "     Nave's Topical Bible",
        "/library  /sermons  /vault <search>  /commentary <Book Ch>  /verse <ref>",
        "/strongs <#|word>  /dict <term>  /topic <theme>  /sermon <text>  /deep <ask>",
        "/speak [on|off]  /save <name>  /savesermon <title>  /load <name>  /read <path>",
        "/paste  /clear  /help  /exit",
        "   commentary + cross-refs auto-load when you name a passage; @/path/file.docx",
        "   embeds a file; /help lists the commands",
        "",
        "",
    };
    EXPECT_EQ(lines, expected);
    // Colours: the name gold and bold, the rest grey.
    EXPECT_NE(out.str().find("\n  \x1b[38;5;136m\x1b[1mTOBREN\x1b[0m  \x1b[90m·  Baptist"), std::string::npos);

    // An empty library, no provider, the Bible text component present.
    TempDir empty;
    // A scripture source with no passages in it is enough for the banner to name the Bible text,
    // so the banner depends on the component being there and not on what it holds.
    study_library::Library bare(empty.path(), std::string(study_library::DEFAULT_V2_URL),
                                std::make_shared<testing_support::FakeScripture>(std::vector<std::string>{},
                                                                                 std::map<std::string, std::string>{}));
    deep_configured = false;
    // Changes go into a copy of the configuration and a separate Agent, because the fixture's own
    // agent already holds its settings. The sermon count stays at 2, as it comes from sermons_dir
    // and not from the library.
    auto c = config();
    c.library = &bare;
    std::ostringstream out2;
    Agent other(c, input, out2);
    other.banner();
    const auto bare_lines = lines_of(out2.str());
    EXPECT_EQ(bare_lines[1], "  TOBREN  ·  Baptist Seminary Writing Agent  ·  100% local (gemma4:26b)");
    EXPECT_EQ(bare_lines[2], "  ✝  2 sermons ·  KJV+WEB Bible");

    // Only a KJV folder: the vault part without commentaries, and no cross-references until a chapter
    // note has them; a voice companion to start.
    fs::create_directories(empty.path() / "Bible" / "KJV" / "John");
    c.voice.launcher = data.write("voice/launcher", "");
    std::ostringstream without;
    Agent(c, input, without).banner();
    EXPECT_EQ(lines_of(without.str())[2],
              "  ✝  2 sermons ·  KJV+WEB Bible ·  Theology vault (0 commentaries · full KJV)");
    // The temporary stream is closed at the end of this statement, so the note is on disk before
    // the next agent reads the folder.
    std::ofstream(empty.path() / "Bible" / "KJV" / "John" / "John 3.md")
        << "# John 3\n\n**16** For God so loved the world\n\n## Cross-references\n\n- John 3:16: Rom 5:8\n";
    // The cross-references lengthen the vault part from 42 to 55 columns. After the 31 columns
    // before it and a separator of 4 it would end at 90, so the whole part moves down, where the
    // voice part still fits: 5 + 55 + 4 + 14 = 78.
    std::ostringstream out3;
    Agent third(c, input, out3);
    third.banner();
    EXPECT_EQ(lines_of(out3.str())[2], "  ✝  2 sermons ·  KJV+WEB Bible");
    EXPECT_EQ(lines_of(out3.str())[3],
              "     Theology vault (0 commentaries · full KJV + cross-refs) ·  voice (Kokoro)");
}

TEST_F(ConsoleTest, BannerRowsFitTheWidthAndKeepCommandsWhole) {
    // The same agent draws the banner at each width, which works because it asks the columns
    // callback anew and keeps no width of its own.
    for (const std::size_t width : {40u, 80u, 100u, 120u, 200u}) {
        SCOPED_TRACE(width);
        columns = width;
        out.str("");
        agent().banner();
        const auto rows = lines_of(out.str());
        // Rows are joined with newlines before the search, so a usage text split over two rows
        // would not be found. That is how the loop below proves that commands stay whole.
        std::string all;
        for (const auto& row : rows) {
            EXPECT_LE(text::columns(row), width) << row;
            all += row + "\n";
        }
        for (const auto& command : COMMAND_HELP)
            EXPECT_NE(all.find(std::string(command.usage)), std::string::npos) << std::string(command.usage);
        // The fixture library has neither of these two dictionaries, and no voice launcher exists,
        // so naming any of them would mean the banner lists things it has not found.
        for (const char* absent : {"Smith's", "Hitchcock's", "voice", "C:\\"})
            EXPECT_EQ(all.find(absent), std::string::npos) << absent;
    }
}

TEST_F(ConsoleTest, LibrarySummaryCountsTheFixture) {
    const auto lines = lines_of([&] {
        agent().handle("/library");
        return out.str();
    }());
    const std::vector<std::string> expected = {
        "  Your Resource Library — what Tobren can draw on:",
        "    KJV chapters:        2",
        "    Commentaries:        4 notes / 3 series (Baptist/ABA-aligned pulled first)",
        "    Lexicons:            Strong's + Brown-Driver-Briggs + Thayer's",
        "    Dictionaries:        Easton's",
        "    Topical:             Nave's Topical Bible",
        "    Baptist Library:     2 works",
        "    History/Background:   1 works",
        "  Commands: /sermon /deep /commentary /vault /strongs /dict /topic /verse",
        "  /savesermon",
        "",
        "",
    };
    EXPECT_EQ(lines, expected);
    // Joining the split rows gives back the plain output exactly, so one list serves all three
    // spellings. They show that /lib is an alias, that case doesn't matter and that words after
    // the command are ignored.
    EXPECT_EQ(run("/lib"), text::join(expected, "\n"));
    EXPECT_EQ(run("/LIBRARY please"), text::join(expected, "\n"));
}

TEST_F(ConsoleTest, FixedTexts) {
    columns = 200; // wide enough that no answer wraps
    // The rows run in order on one agent, so a command that left something behind would affect
    // those after it. "/savesermon My Title", for one, depends on there being no reply yet, and
    // both verse rows on a library made without a scripture source.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/clear", "  (history cleared)\n"},
        {"/key", "  API keys are managed in ORVANT PRO: open Settings > Equip your own AI.\n"},
        {"/KEYS please", "  API keys are managed in ORVANT PRO: open Settings > Equip your own AI.\n"},
        {"/hush", "  (silenced)\n"},
        {"/stop", "  (silenced)\n"},
        {"/v John 3:16", "  scripture module unavailable\n"},
        {"/verse John 3:16", "  scripture module unavailable\n"},
        {"/vault", "  usage: /vault <search terms>   (searches commentaries, papers, class notes, ABA)\n"},
        {"/vault zebulonite-nowhere", "  nothing in the vault matches 'zebulonite-nowhere'\n"},
        {"/commentary", "  usage: /commentary <Book Chapter>   e.g. /commentary Galatians 2\n"},
        {"/comm nothing here", "  usage: /commentary <Book Chapter>   e.g. /commentary Galatians 2\n"},
        {"/commentary Jude 1", "  no commentary on Jude 1 in the vault yet\n"},
        {"/dict", "  usage: /dict <name or term>   (Easton's; no entry for '')\n"},
        {"/dict Zzyzx", "  usage: /dict <name or term>   (Easton's; no entry for 'Zzyzx')\n"},
        {"/topic", "  usage: /topic <theme>   (Nave's Topical Bible; no topic matched '')\n"},
        {"/topic Zzyzx", "  usage: /topic <theme>   (Nave's Topical Bible; no topic matched 'Zzyzx')\n"},
        {"/strongs", "  usage: /strongs G26   or   /strongs H7225   or   /strongs agape\n"},
        {"/strong G9999", "  no Strong's entry for 'G9999' (try a number like G26/H7225 or a transliteration)\n"},
        {"/read", "  usage: /read <full path to a .txt/.md/.docx file>\n"},
        {"/file \"/no/such/file.txt\"", "  file not found: /no/such/file.txt\n"},
        {"/load nothing", "  no sermon matches 'nothing'. Try /sermons to list them.\n"},
        {"/savesermon My Title", "  nothing to save yet — generate a sermon first\n"},
        {"/speak off", "  voice OFF\n"},
        {"/speak", "  starting voice (loading Kokoro)...\n  could not start voice daemon (is voice\\.venv set up?)\n"},
        {"/sermon", "  usage: /sermon <passage or topic>\n"},
        {"/deep", "  usage: /deep <request>\n"},
    };
    for (const auto& [message, expected] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(run(message), expected);
    }
    // Usage lines and failed lookups must leave nothing attached to the next message, and none of
    // these commands may fall through to the chat model.
    EXPECT_TRUE(agent().staged().empty());
    EXPECT_EQ(model.chat_count(), 0u);
}

TEST_F(ConsoleTest, HelpListsEveryCommandOnceWithinTheWidth) {
    for (const std::size_t width : {50u, 80u, 120u}) {
        SCOPED_TRACE(width);
        columns = width;
        const std::string shown = run("/help");
        for (const auto& row : text::split(shown, "\n"))
            EXPECT_LE(text::columns(row), width) << row;
        for (const auto& command : COMMAND_HELP) {
            // Each command begins a row of its own.
            EXPECT_NE(shown.find("\n  " + std::string(command.usage) + " "), std::string::npos)
                << std::string(command.usage);
            // Only the first word of the description is looked for, because the rest may wrap at
            // the narrower widths and no longer be found as one string.
            EXPECT_NE(shown.find(std::string(text::split_ws(command.what).front())), std::string::npos);
        }
    }
    columns = 80;
    EXPECT_NE(run("/help").find("\n  /library               what the library holds\n"), std::string::npos);
    EXPECT_EQ(model.chat_count(), 0u);
}

TEST_F(ConsoleTest, AMessageThatIsNoCommandGoesToTheModelAfterAGreyLine) {
    struct Case {
        std::string message;
        bool noted;
    };
    // The flag marks messages whose first word looks like a command but isn't one, a file path
    // with a leading slash included. Real command words in a form the agent doesn't accept go to
    // the model as well, but without the note.
    const std::vector<Case> cases = {
        {"/frobnicate the text", true},
        {"/Frobnicate", true},
        {"/home/me/notes.txt what is this", true},
        // Command words used in a way the loop sends on as chat keep quiet.
        {"/sermons old", false},
        {"/v", false},
        {"plain words", false},
    };
    std::size_t chats = 0;
    columns = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        model.push_chat(ChatScript::pieces({"ok"}));
        const std::string shown = run(c.message);
        // The word is taken from the message as typed, so "/Frobnicate" must keep its capital in
        // the note.
        const std::string word = text::split_ws(c.message).front();
        const std::string note =
            "  (" + word + " is not a command — sent as a message; /help lists the commands)\n\n  TOBREN  ok";
        // Comparing the result with the flag tests both ways: marked messages must begin with the
        // note, and the others must not.
        EXPECT_EQ(shown.starts_with(note), c.noted) << shown;
        // ASSERT_EQ evaluates each argument once, so the increment here is sound. Each message
        // must cause exactly one more chat request.
        ASSERT_EQ(model.chat_count(), ++chats);
        // The model gets the message as typed; the note is for the screen and does not become part
        // of the turn.
        EXPECT_EQ(last_user_content(), c.message);
    }
    // The grey line is grey.
    model.push_chat(ChatScript::pieces({"ok"}));
    out.str("");
    agent().handle("/frobnicate");
    EXPECT_TRUE(out.str().starts_with("  " + std::string(GREY) + "(/frobnicate is not a command")) << out.str();
}

TEST_F(ConsoleTest, CommandsAndChatTurnsAreToldApart) {
    columns = 1000; // the folder's path on one row
    // No sermons yet, or nothing in the folder that is one: one grey line naming where they go.
    const std::string none =
        "  no sermons yet — put your .txt, .docx and .pdf files in " + (data.path() / "sermons").string() + "\n";
    EXPECT_EQ(run("/sermons"), none);
    // A .md file is not counted as a sermon, so the folder is still reported as empty with this
    // file in it.
    data.write("sermons/notes.md", "not a sermon file");
    EXPECT_EQ(run("/sermons"), none);
    out.str("");
    agent().handle("/sermons");
    EXPECT_TRUE(out.str().starts_with("  " + std::string(GREY) + "no sermons yet")) << out.str();
    data.write("sermons/Psalm 23.txt", "The Lord is my shepherd.");
    model.set_default_chat(ChatScript::pieces({"ok"}));
    // "/sermons" lists; "/sermons old", "/v" alone and an unknown command are chat turns.
    EXPECT_EQ(run("/sermons"), "  Psalm 23.txt\n\n");
    // These four look close to commands and yet must each reach the local model, which makes the
    // count of 4 below. "exit now" shows that leaving takes the word alone.
    for (const std::string message : {"/sermons old", "/v", "/unknown thing", "exit now"}) {
        SCOPED_TRACE(message);
        run(message);
        EXPECT_EQ(last_user_content(), message);
    }
    EXPECT_EQ(model.chat_count(), 4u);
    // "/sermon Psalm 23" is a Deep Think turn.
    run("/sermon Psalm 23");
    // The sermon request arrives at the deep callback, and the local server's count stays at 4, so
    // a deep turn doesn't also use the local model.
    EXPECT_EQ(deep_sent.size(), 1u);
    EXPECT_EQ(model.chat_count(), 4u);
}

TEST_F(ConsoleTest, StrongAndCommAliases) {
    columns = 200; // wide enough that no answer wraps
    const std::string strongs = run("/strongs G26");
    EXPECT_EQ(run("/strong G26"), strongs);
    EXPECT_NE(strongs.find("  G26  ἀγάπη  (agápē)\n"), std::string::npos);
    EXPECT_NE(strongs.find("✓ attached 1 lexicon entry to your next message"), std::string::npos);
    // The lookup ran twice, once per alias, and both results are kept: repeated material is staged
    // again and not merged.
    ASSERT_EQ(agent().staged().size(), 2u);
    EXPECT_EQ(agent().staged()[0].first, "Strong's G26");
    EXPECT_EQ(agent().staged()[0].second, library._fmt_strongs("G26", library.strongs_lookup("G26")[0].second));

    const std::string comm = run("/commentary John 3");
    EXPECT_EQ(run("/comm John 3"), comm);
    EXPECT_EQ(comm, "  ✓ loaded John 3 commentary (John Gill, Matthew Henry) — attached to your next message\n");
    // Both spellings of the command staged an entry, after the two Strong's ones, so back() is the
    // result of the last run. The reference is good only until another message changes the list.
    const auto& staged = agent().staged().back();
    EXPECT_EQ(staged.first, "commentary on John 3");
    EXPECT_EQ(staged.second.substr(0, staged.second.find('\n')), "[COMMENTARY — John Gill on John 3]");
    EXPECT_NE(staged.second.find("\n\n[CROSS-REFERENCES — John 3]\n## Cross-references"), std::string::npos);
}

TEST_F(ConsoleTest, CommentaryWithOnlyCrossReferences) {
    fs::create_directories(data.path() / "lib" / "Bible" / "KJV" / "Jude");
    data.write("lib/Bible/KJV/Jude/Jude 1.md", "# Jude 1\n\n## Cross-references\n\n- 1:3: Romans 1\n");
    study_library::Library other(data.path() / "lib");
    auto c = config();
    // This test needs its own Agent with a changed configuration. It prints to the shared stream
    // without run(), so out is cleared by hand and the colours are removed when comparing.
    c.library = &other;
    Agent a(c, input, out);
    out.str("");
    a.handle("/commentary Jude 1");
    // With no commentary in the folder, the word "cross-references" takes the place where the
    // authors' names otherwise stand, and the chapter still counts as loaded.
    EXPECT_EQ(plain(out.str()), "  ✓ loaded Jude 1 commentary (cross-references) — attached to your next message\n");
}

TEST_F(ConsoleTest, LookupsPrintAndStage) {
    const std::string dict = run("/dict Jerusalem");
    EXPECT_NE(dict.find("✓ attached to your next message"), std::string::npos);
    // Staged entries keep the order of the commands, so the indexes below follow the script:
    // dictionary at 0, topic at 1 and the two vault searches at 2 and 3.
    ASSERT_EQ(agent().staged().size(), 1u);
    EXPECT_EQ(agent().staged()[0].first.substr(0, 12), "dictionary: ");
    EXPECT_TRUE(agent().staged()[0].second.starts_with("[DICTIONARY — "));

    const std::string topic = run("/topic grace");
    EXPECT_NE(topic.find("(Nave's Topical Bible)"), std::string::npos);
    EXPECT_TRUE(agent().staged()[1].second.starts_with("[TOPICAL — "));

    // Two searches stage both.
    const std::string vault = run("/vault new birth");
    EXPECT_NE(vault.find(" vault matches for 'new birth':\n  Resources/Commentaries/John/"), std::string::npos);
    EXPECT_NE(vault.find("snippets to your next message (/read <path> for a full note)"), std::string::npos);
    run("/vault Samaria");
    ASSERT_EQ(agent().staged().size(), 4u);
    EXPECT_EQ(agent().staged()[2].first, "vault search: new birth");
    EXPECT_EQ(agent().staged()[3].first, "vault search: Samaria");
    EXPECT_EQ(agent().staged()[3].second.substr(0, 8), "[VAULT: ");
}

// What an answer shows at a narrow width is what it shows at a wide one, its long lines broken at
// blanks: every row within the width, and every row of a line as far in as the line itself.
TEST_F(ConsoleTest, LongAnswersWrapUnderTheirIndent) {
    const study_library::Library with_bible(
        LIBRARY, std::string(study_library::DEFAULT_V2_URL),
        std::make_shared<testing_support::FakeScripture>(
            std::vector<std::string>{"John 3:16"},
            std::map<std::string, std::string>{
                {"John 3:16|KJV", "John 3:16 (KJV)\n16 For God so loved the world, that he gave his only "
                                  "begotten Son, that whosoever believeth in him should not perish, but have "
                                  "everlasting life."}}));
    // This must come before the first run(), because the agent copies the pointer when it is
    // created; set later, the verse request would still meet a library without scripture.
    library_in_use = &with_bible;
    auto collapsed = [](const std::string& s) { return text::join(text::split_ws(s), " "); };
    constexpr std::size_t narrow = 50;
    for (const std::string message : {"/verse John 3:16", "/vault new birth", "/strongs G26", "/dict Jerusalem",
                                      "/topic grace", "/vault", "/strong G9999", "/commentary John 3"}) {
        SCOPED_TRACE(message);
        // Each message runs twice on the same agent, first so wide that nothing wraps and then at
        // 50 columns. The wide output is the model against which the narrow rows are matched.
        columns = 1000;
        const auto wide = text::split(run(message), "\n");
        columns = narrow;
        const auto rows = text::split(run(message), "\n");
        std::size_t r = 0;
        for (const auto& line : wide) {
            ASSERT_LT(r, rows.size()) << line;
            const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
            std::string joined;
            // Takes rows until their words, with runs of blanks reduced to one, equal those of the
            // wide line. The body runs at least once, so an empty line uses up one empty row. The
            // bound on r stops the loop if the words never match, and the check after it then
            // fails.
            do {
                const std::string& row = rows[r++];
                EXPECT_LE(text::columns(row), narrow) << row;
                EXPECT_EQ(std::min(row.find_first_not_of(' '), row.size()), lead) << row;
                joined += (joined.empty() ? "" : " ") + row;
            } while (collapsed(joined) != collapsed(line) && r < rows.size());
            EXPECT_EQ(collapsed(joined), collapsed(line));
        }
        // Rows left over here would be text that the narrow output has and the wide one lacks.
        EXPECT_EQ(r, rows.size());
    }
    // A path is never broken at its blanks, even one wider than a row.
    columns = 60;
    // With its indent this path takes 81 columns against a width of 60, so it must run past the
    // edge and stay in one piece, ready to be copied into /read.
    const std::string vault = run("/vault holy city Easton");
    EXPECT_NE(vault.find("\n  Resources/Dictionaries/Easton's Bible Dictionary/Easton's Bible Dictionary J.md\n"),
              std::string::npos)
        << vault;
    EXPECT_NE(run("/vault Romans 5:20").find("\n  Resources/Topical/Nave's Topical Bible/Nave's Topical Bible G.md\n"),
              std::string::npos);
    data.write("sermons/Sermon on the Mount, in three parts.txt", "x");
    data.write("sermons/Sermon on the Mount, in two parts.txt", "x");
    // Two names match "Mount", so /load lists them and loads neither. The blanks and the comma
    // inside a name must not split it.
    EXPECT_NE(run("/load Mount").find("\n  Sermon on the Mount, in three parts.txt\n"), std::string::npos);
    columns = 40;
    // On one row this would take 17 + 1 + 31 = 49 columns. The path moves down whole, under the
    // same indent, instead of breaking at one of its blanks.
    EXPECT_EQ(run("/file /no/such folder/at all/file.txt"), "  file not found:\n  /no/such folder/at all/file.txt\n");
}

TEST_F(ConsoleTest, StagedMaterialGoesWithTheNextTurnOnly) {
    model.set_default_chat(ChatScript::pieces({"reply"}));
    run("/vault Samaria");
    run("first message");
    const std::string first = last_user_content();
    // A find result of 0 means the text begins that way: the typed message comes first, then the
    // attachment under its label.
    EXPECT_EQ(first.find("first message\n\n[ATTACHED: vault search: Samaria]\n[VAULT: "), 0u);
    EXPECT_TRUE(agent().staged().empty());
    run("second message");
    EXPECT_EQ(last_user_content().find("[ATTACHED:"), std::string::npos);

    // Staged material also goes with a Deep Think turn, then is gone.
    run("/vault Samaria");
    // Deep turns draw on the same staged list as chat turns and empty it too, so whichever turn
    // comes first gets the material.
    run("/deep compare them");
    ASSERT_EQ(deep_sent.size(), 1u);
    const std::string sent = deep_sent[0].back()["content"].get<std::string>();
    EXPECT_EQ(sent.find("compare them\n\n[ATTACHED: vault search: Samaria]"), 0u);
    EXPECT_TRUE(agent().staged().empty());
}

TEST_F(ConsoleTest, PasteCapture) {
    columns = 200; // wide enough that no answer wraps
    // "/paste" then "/end" at once.
    lines.at(0, LineItem::line("/end"));
    EXPECT_EQ(run("/paste"),
              "  paste your text now, then type /end on its own line to finish:\n  (nothing captured)\n");
    EXPECT_TRUE(agent().staged().empty());

    // Blanks at the two ends of the capture are dropped, which gives 10 + 1 + 11 = 22 characters
    // with the newline between. "/DONE" ends a capture just as "/end" does, in either case.
    lines.at(1, LineItem::line("  first line"));
    lines.at(2, LineItem::line("second line  "));
    lines.at(3, LineItem::line("/DONE"));
    lines.at(4, LineItem::line("left for later"));
    EXPECT_EQ(run("/paste"), "  paste your text now, then type /end on its own line to finish:\n"
                             "  ✓ captured 22 chars — it will be attached to your next message (or /sermon, /deep)\n");
    ASSERT_EQ(agent().staged().size(), 1u);
    EXPECT_EQ(agent().staged()[0], (std::pair<std::string, std::string>{"pasted text", "first line\nsecond line"}));
    // The line after the end word must still be waiting, which shows that the capture doesn't
    // swallow input meant for the main loop.
    EXPECT_EQ(input.next_line().text, "left for later");

    // The end of input (or an interrupt) ends the capture too.
    lines.at(5, LineItem::line("tail"));
    // An interrupt closes the capture but doesn't throw it away: the four characters of "tail" are
    // still attached.
    lines.at(6, LineItem::interrupt());
    EXPECT_NE(run("/paste").find("✓ captured 4 chars"), std::string::npos);
}

TEST_F(ConsoleTest, LoadAndReadAddTwoMessages) {
    // The file lies in a subfolder, so the search goes below the sermons folder and names files
    // relative to it. As the one sermon there, it is what /load takes when no name is given.
    data.write("sermons/2024/Grace.txt", "Grace sermon text.");
    EXPECT_EQ(run("/load"), "  ✓ loaded 2024/Grace.txt (18 chars) into Tobren's context\n");
    // Loading adds a user message with the text and an assistant message that acknowledges it, so
    // the roles still alternate when the next question comes.
    ASSERT_EQ(agent().conversation().size(), 2u);
    EXPECT_EQ(agent().conversation()[0]["content"].get<std::string>(),
              "Here is my sermon '2024/Grace.txt' for reference. Study its voice and content; we will work from "
              "it.\n\nGrace sermon text.");
    EXPECT_EQ(agent().conversation()[1]["role"], "assistant");
    EXPECT_EQ(agent().conversation()[1]["content"].get<std::string>(),
              "I've read '2024/Grace.txt'. I have its voice and substance in mind. What would you like to do with it?");

    data.write("sermons/Grace old.docx", "x");
    // The match ignores case and finds both files, so nothing is loaded. That is why the messages
    // from /read below are at indexes 2 and 3.
    EXPECT_EQ(run("/load grace"), "  multiple matches — be more specific:\n  2024/Grace.txt\n  Grace old.docx\n");

    // The count is in characters and not bytes: "é" takes two bytes in UTF-8, so the text has 15
    // bytes but is reported as 14 chars. The quotes around the path are removed before the file is
    // opened.
    const auto file = data.write("notes/outline é.txt", "Outline é body");
    EXPECT_EQ(run("/read \"" + file.string() + "\""), "  ✓ read outline é.txt (14 chars) into Tobren's context\n");
    EXPECT_EQ(agent().conversation()[2]["content"].get<std::string>(),
              "Here is the file 'outline é.txt' for reference. Read it carefully; we will work from it.\n\nOutline é "
              "body");
    EXPECT_EQ(agent().conversation()[3]["content"].get<std::string>(),
              "I've read 'outline é.txt'. I have its contents in mind. What would you like to do with it?");
    run("/clear");
    EXPECT_TRUE(agent().conversation().empty());
}

TEST_F(ConsoleTest, ChatTurnStreamsScrubsAndLogs) {
    model.push_chat(ChatScript::pieces({"Grace — ", "unmerited – favour."}));
    // The three bytes are a UTF-8 byte order mark. It and the outer blanks must be gone from both
    // the request and the history line checked below.
    const std::string shown = run("  \xEF\xBB\xBFWhat is grace in John 3?  ");
    EXPECT_EQ(shown, "\n  TOBREN  Grace ... unmerited ... favour.\n\n");
    // Each piece has its own colour codes, which shows that the pieces were cleaned and printed
    // one by one and not joined first.
    EXPECT_NE(out.str().find("\x1b[38;5;230mGrace ... \x1b[0m\x1b[38;5;230munmerited ... favour.\x1b[0m"),
              std::string::npos);
    EXPECT_EQ(agent().last_reply(), "Grace ... unmerited ... favour.");

    const auto body = model.chat_bodies().back();
    EXPECT_EQ(body["model"], "tobren");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["think"], false);
    EXPECT_EQ(body["options"], (nlohmann::json{{"num_ctx", 8192}}));
    // The four fields above and the messages make five, so any extra field added to the request
    // fails here.
    EXPECT_EQ(body.size(), 5u);
    // The quick console attachment for the passage named.
    const std::string sent = body["messages"][0]["content"];
    EXPECT_EQ(sent.find("What is grace in John 3?\n\n[From the Theology vault"), 0u);
    EXPECT_NE(sent.find("[COMMENTARY — John Gill on John 3]"), std::string::npos);
    // The library also has Matthew Henry on this chapter, as /commentary John 3 shows, but a chat
    // turn takes a shorter attachment with John Gill alone.
    EXPECT_EQ(sent.find("Matthew Henry on John 3"), std::string::npos);

    // The history records the typed question without the attached research, and the reply with its
    // dashes already replaced.
    EXPECT_EQ(files::read_text_or_empty(data.path() / "session_history.jsonl"),
              "{\"user\": \"What is grace in John 3?\", \"tobren\": \"Grace ... unmerited ... favour.\"}\n");
    ASSERT_EQ(agent().conversation().size(), 2u);
    EXPECT_EQ(agent().conversation()[1]["content"], "Grace ... unmerited ... favour.");
}

TEST_F(ConsoleTest, ChatFailureLeavesTheConversationAsBefore) {
    columns = 200;
    model.push_chat(ChatScript::pieces({"first reply"}));
    run("hello");
    model.push_chat(ChatScript::error(500, R"({"error":"model exploded"})"));
    const std::string shown = run("this one fails");
    EXPECT_EQ(shown, "\n  TOBREN  \n  ORVANT can't reach its writing desk right now - your work is saved; try again in "
                     "a moment.\n  (the local model server at " +
                         model.chat_url() +
                         " failed: desk.log has the details; start it again, or set TOBREN_LOCAL_URL to another "
                         "address)\n\n");
    // Two messages are the one exchange that worked. The question that failed has been taken out
    // again, and the last reply is still the earlier one, so /save would keep that.
    EXPECT_EQ(agent().conversation().size(), 2u);
    EXPECT_EQ(agent().last_reply(), "first reply");

    const std::string log = files::read_text_or_empty(data.path() / "desk.log");
    // The pattern accepts a time stamp with or without a six-digit fraction of a second.
    static const Regex head_re(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\] chat failed:\n)");
    EXPECT_TRUE(head_re.test(log)) << log;
    EXPECT_NE(log.find("model exploded"), std::string::npos);

    model.push_chat(ChatScript::pieces({"third"}));
    run("after the failure");
    // The first exchange and the new question make three. A fourth message would mean the failed
    // question was still being sent.
    const auto messages = model.chat_bodies().back()["messages"];
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["content"], "hello");
    EXPECT_EQ(messages[1]["content"], "first reply");
    EXPECT_EQ(messages[2]["content"], "after the failure");
    // Only successful turns are logged.
    EXPECT_EQ(text::split(files::read_text_or_empty(data.path() / "session_history.jsonl"), "\n").size(), 3u);
}

TEST_F(ConsoleTest, ChatWithoutAModelServer) {
    auto c = config();
    // A port with no listener gives a different hint from a server that answers with an error: the
    // text says that nothing answered and doesn't point to desk.log.
    c.local_url = "http://127.0.0.1:" + std::to_string(testing_support::closed_loopback_port()) + "/api/chat";
    columns = 200;
    Agent a(c, input, out);
    out.str("");
    a.handle("anyone there?");
    EXPECT_EQ(plain(out.str()),
              "\n  TOBREN  \n  ORVANT can't reach its writing desk right now - your work is saved; try "
              "again in a moment.\n  (nothing answered at " +
                  c.local_url + ": start the local model server, or set TOBREN_LOCAL_URL to its address)\n\n");
    EXPECT_TRUE(a.conversation().empty());
    EXPECT_FALSE(fs::exists(data.path() / "session_history.jsonl"));
}

TEST_F(ConsoleTest, DeepThinkTurn) {
    // The outer blanks are trimmed while those inside stay as typed, and "@missing.txt" remains
    // plain text in the request because there is no such file to embed.
    const std::string shown = run("/sermon  Psalm   23:1 @missing.txt  ");
    const std::string sent = deep_sent.at(0).back()["content"].get<std::string>();
    EXPECT_EQ(sent.find("DEEP MODE / FULL SERMON MANUSCRIPT. Write a complete, preachable sermon manuscript on: Psalm "
                        "  23:1 @missing.txt\n\nMeet the full craft standard:"),
              0u);
    EXPECT_EQ(shown, "\n  TOBREN (deep · fake-model)  A deep reply ... with a dash.\n\n  ✓ draft opened in Notepad "
                     "(/save <name> to keep another copy)\n");
    ASSERT_EQ(opened.size(), 1u);
    // The draft is named after the request with the file reference left out, runs of blanks
    // reduced to one and the colon turned into an underscore: "Psalm   23:1 @missing.txt" becomes
    // "Psalm 23_1".
    EXPECT_EQ(opened[0], data.path() / "drafts" / "Psalm 23_1 (sermon).txt");
    EXPECT_EQ(files::read_text_or_empty(opened[0]), "A deep reply ... with a dash.");
    EXPECT_EQ(agent().last_reply(), "A deep reply ... with a dash.");
    EXPECT_EQ(files::read_text_or_empty(data.path() / "session_history.jsonl"),
              "{\"user\": \"/sermon  Psalm   23:1 @missing.txt\", \"tobren\": \"A deep reply ... with a dash.\", "
              "\"deep\": true}\n");

    // A deep request about a passage gets the deep attachment; the draft name is cut to 60 characters.
    opener_works = false;
    const std::string ask(70, 'x');
    const std::string shown2 = run("/deep Romans 8 " + ask);
    const std::string sent2 = deep_sent.at(1).back()["content"].get<std::string>();
    EXPECT_EQ(sent2.find("Romans 8 " + ask + "\n\n[From the Theology vault"), 0u);
    EXPECT_NE(sent2.find("[COMMENTARY — Matthew Henry on Romans 8]"), std::string::npos);
    EXPECT_NE(sent2.find("[ABA / BAPTIST DOCTRINE"), std::string::npos); // /deep: is_sermon false
    EXPECT_NE(shown2.find("  (couldn't open the draft — /save <name> to keep it)\n"), std::string::npos);
    // "Romans 8 " takes 9 of the 60 characters, which leaves room for 51 of the 70 x's. The kind
    // in brackets and the extension are added after the cut.
    EXPECT_EQ(opened.back().filename().string(), "Romans 8 " + std::string(51, 'x') + " (deep).txt");
    // Two deep turns added two messages each, and the draft that couldn't be opened didn't undo
    // its turn.
    EXPECT_EQ(agent().conversation().size(), 4u);
}

TEST_F(ConsoleTest, DeepThinkFailuresAndAbsence) {
    deep_fails = true;
    // The heading is already on screen when the provider fails, so the error follows it in place
    // of a reply. As the next checks show, nothing enters the conversation and no draft is opened.
    EXPECT_EQ(run("/deep anything"), "\n  TOBREN (deep · fake-model)  \n  [deep mode error: provider said no]\n\n");
    EXPECT_TRUE(agent().conversation().empty());
    EXPECT_TRUE(opened.empty());

    deep_configured = false;
    EXPECT_EQ(run("/sermon John 3"), "  deep mode needs a configured AI provider. Open ORVANT PRO\n"
                                     "    Settings > Equip your own AI to set one up.\n");
    auto c = config();
    // A default DeepThink has none of the fixture's callbacks. It is reported as unavailable,
    // apart from the case above, where the callbacks exist but no provider is configured.
    c.deep = DeepThink{};
    Agent a(c, input, out);
    out.str("");
    a.handle("/deep x");
    EXPECT_EQ(plain(out.str()), "  deep module unavailable\n");
}

TEST_F(ConsoleTest, SaveSermonWritesTheSavedPieceNote) {
    columns = 200; // wide enough that no answer wraps
    // A copy of the library, since saving writes into it.
    fs::copy(LIBRARY, data.path() / "lib", fs::copy_options::recursive);
    study_library::Library copy(data.path() / "lib");
    auto c = config();
    c.library = &copy;
    Agent a(c, input, out);
    // The command saves the latest reply, so a chat turn has to come first; without one it answers
    // that there is nothing to save.
    model.push_chat(ChatScript::pieces({"The sermon body."}));
    a.handle("write it");
    out.str("");
    a.handle("/savesermon Psalm 23: The Shepherd?");
    // The colon and the question mark each become a hyphen in the file name, unlike in draft
    // names, where a colon becomes an underscore. The title inside the note keeps its punctuation,
    // as the comparison below shows.
    const fs::path expected = data.path() / "lib" / "Sermons" / "Psalm 23- The Shepherd-.md";
    EXPECT_EQ(plain(out.str()), "  ✓ saved to your Sermons folder: " + expected.string() +
                                    "\n  (now searchable in the vault and part of Tobren's voice-learning set)\n");
    EXPECT_EQ(files::read_text_or_empty(expected),
              saved_piece_note("Psalm 23: The Shepherd?", "The sermon body.", clock::today_iso()));
    a.handle("/savesermon");
    EXPECT_TRUE(fs::exists(data.path() / "lib" / "Sermons" / "Untitled Sermon.md"));
    // The saved note is found by the vault search like any other.
    out.str("");
    // The same Agent and library object find the new note, so saving must leave the search able to
    // see files written after it was set up.
    a.handle("/vault sermon body");
    EXPECT_NE(plain(out.str()).find("  Sermons/Psalm 23- The Shepherd-.md\n"), std::string::npos);
}

TEST_F(ConsoleTest, SaveDraft) {
    // Before any reply: an empty file and nothing opened.
    const std::string empty_save = run("/save");
    const fs::path first = data.path() / "drafts" / "tobren_draft.txt";
    EXPECT_EQ(empty_save, "  ✓ saved last response to " + first.string() + "\n\n");
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(fs::file_size(first), 0u);
    EXPECT_TRUE(opened.empty());

    model.push_chat(ChatScript::pieces({"Kept text"}));
    run("reply please");
    // The name is trimmed and its own extension is kept, whatever its case. The later "/save x"
    // has none and gets .txt.
    const std::string saved = run("/save  notes.MD ");
    const fs::path second = data.path() / "drafts" / "notes.MD";
    EXPECT_EQ(saved, "  ✓ saved last response to " + second.string() + "\n  ✓ opened on Notepad\n");
    EXPECT_EQ(files::read_text_or_empty(second), "Kept text");
    // One entry after two saves: the empty first draft was written but not opened.
    ASSERT_EQ(opened.size(), 1u);

    run("/save x");
    EXPECT_TRUE(fs::exists(data.path() / "drafts" / "x.txt"));
    // A name that would leave the drafts folder is refused, not written elsewhere.
    const std::string outside = run("/save ../escape");
    EXPECT_EQ(outside.find("  could not save: "), 0u);
    EXPECT_FALSE(fs::exists(data.path() / "escape.txt"));
}

TEST_F(ConsoleTest, LoopReadsMessagesUntilTheUserLeaves) {
    model.set_default_chat(ChatScript::pieces({"hi"}));
    struct Case {
        const char* name;
        std::vector<std::pair<double, LineItem>> arrivals;
        std::size_t chats;
    };
    // Each number is an arrival time, and the last field is how many chat turns the script should
    // cause. In the first row, "never" arrives after /exit and must stay unread, so the count is
    // 1. In the last row, the end of input closes the capture and then the loop as well.
    const std::vector<Case> cases = {
        {"/exit", {{0, LineItem::line("hello")}, {2, LineItem::line("/exit")}, {4, LineItem::line("never")}}, 1},
        {"/quit", {{0, LineItem::line("/QUIT")}}, 0},
        {"exit", {{0, LineItem::line("exit")}}, 0},
        {"end of input", {{0, LineItem::line("")}, {2, LineItem::end()}}, 0},
        {"interrupt", {{0, LineItem::interrupt()}}, 0},
        {"end of input inside /paste",
         {{0, LineItem::line("/paste")}, {2, LineItem::line("kept")}, {3, LineItem::end()}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLines source;
        for (const auto& [t, item] : c.arrivals)
            source.at(t, item);
        LineInput in(source);
        std::ostringstream o;
        // The fake server is shared by all the cases and its count keeps growing, so each case
        // checks the difference.
        const auto before = model.chat_count();
        auto cfg = config();
        Agent a(cfg, in, o);
        a.main();
        EXPECT_EQ(model.chat_count() - before, c.chats);
        const std::string shown = plain(o.str());
        // The farewell is 29 bytes long: a newline, two blanks, 25 characters and a newline. It
        // must be the last thing printed whichever way the loop ends.
        EXPECT_EQ(shown.substr(shown.size() - 29), "\n  Grace and peace to you...\n");
        EXPECT_TRUE(fs::is_directory(data.path() / "drafts"));
        EXPECT_NE(o.str().find("\x1b[38;5;136m❯\x1b[0m "), std::string::npos);
    }
}

TEST_F(ConsoleTest, VoiceFlagSpeaksReplies) {
    fakes::FakeVoice voice;
    auto c = config();
    c.voice.url = voice.url();
    Agent a(c, input, out);
    model.push_chat(ChatScript::pieces({"Spoken — reply"}));
    out.str("");
    a.handle("/speak on");
    EXPECT_EQ(plain(out.str()),
              "  starting voice (loading Kokoro)...\n  voice ON — Tobren will speak his replies here\n");
    EXPECT_TRUE(a.voice_on());
    a.handle("say something");
    a.handle("/SPEAK Off");
    EXPECT_FALSE(a.voice_on());
    const auto requests = voice.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].path, "/speak");
    // The voice gets the cleaned reply, with the dash already replaced, and so speaks the same
    // words as the screen shows.
    EXPECT_EQ(nlohmann::json::parse(requests[1].body)["text"], "Spoken ... reply");
    // Turning voice off also sends a stop request, so speech under way is cut short and not just
    // switched off for later replies.
    EXPECT_EQ(requests[2].path, "/stop");
}

// Deep Think through the system's own provider client, against the fake provider.
TEST_F(ConsoleTest, DeepThinkOnTheConfiguredProvider) {
    fakes::KeyringSession::shared();
    // The models' data folder is set before the configuration is made, so that what set_config
    // stores goes with this test's temporary folder.
    models::_set_data_dir(data.path());
    fakes::FakeProvider provider;
    provider.push(fakes::ProviderReply::reply("Provider — reply"));
    models::set_config(std::nullopt, provider.base_url(), "fake-model", "sk-test-key");
    auto c = config();
    // Replaces the fixture's lambdas by the system's own client, so the request must be looked for
    // at the fake provider and not in deep_sent.
    c.deep = DeepThink::standard();
    {
        // The inner block ends the agent's life before the data folder is reset, so it never works
        // with the settings half undone.
        Agent a(c, input, out);
        out.str("");
        a.banner();
        EXPECT_NE(plain(out.str()).find("hybrid (gemma4:26b + Claude)"), std::string::npos);
        out.str("");
        a.handle("/deep John 3 briefly");
        EXPECT_TRUE(plain(out.str()).starts_with("\n  TOBREN (deep · fake-model)  Provider ... reply\n\n"))
            << out.str();
        EXPECT_EQ(a.last_reply(), "Provider ... reply");
    }
    models::_set_data_dir(std::nullopt);
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto body = nlohmann::json::parse(requests[0].body);
    const auto& messages = body["messages"];
    EXPECT_EQ(messages.front()["role"], "system");
    EXPECT_EQ(messages.back()["role"], "user");
    EXPECT_EQ(messages.back()["content"].get<std::string>().find("John 3 briefly\n\n[From the Theology vault"), 0u);
}

TEST_F(ConsoleTest, VerseWithTheBibleTextComponent) {
    // The fake finds a text by reference and version joined with a bar. The list before the map
    // names the one passage it knows, so "Jude 9" has no match.
    const study_library::Library with_bible(
        LIBRARY, std::string(study_library::DEFAULT_V2_URL),
        std::make_shared<testing_support::FakeScripture>(
            std::vector<std::string>{"John 3:16"},
            std::map<std::string, std::string>{{"John 3:16|KJV", "For God so loved the world (KJV)"},
                                               {"John 3:16|WEB", "For God so loved the world (WEB)"}}));
    library_in_use = &with_bible;
    // The raw output is compared here, so the colours count: green for a verse, grey for a passage
    // that isn't found. The version may be in either case and may have a blank after it; without
    // one, KJV is used.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/verse John 3:16", "  \x1b[92mFor God so loved the world (KJV)\x1b[0m\n"},
        {"/v John 3:16 WEB ", "  \x1b[92mFor God so loved the world (WEB)\x1b[0m\n"},
        {"/v John 3:16 kjv", "  \x1b[92mFor God so loved the world (KJV)\x1b[0m\n"},
        {"/verse Jude 9", "  \x1b[90mno such passage: Jude 9\x1b[0m\n"},
    };
    for (const auto& [message, expected] : cases) {
        SCOPED_TRACE(message);
        out.str("");
        agent().handle(message);
        EXPECT_EQ(out.str(), expected);
    }
    // A chat turn carries the exact-Scripture block before the library research.
    model.push_chat(ChatScript::pieces({"ok"}));
    run("What does John 3:16 say?");
    const std::string sent = last_user_content();
    const auto block = sent.find("\n\n[Exact Scripture text from the local Bible");
    const auto vault = sent.find("\n\n[From the Theology vault");
    // Both must be found before their order means anything: npos is the largest value, so the
    // final comparison would hold even with the vault text absent.
    ASSERT_NE(block, std::string::npos);
    ASSERT_NE(vault, std::string::npos);
    EXPECT_EQ(sent.find("What does John 3:16 say?"), 0u);
    EXPECT_LT(block, vault);
}

// The real tobren program in a real terminal (tmux): typed keys, pastes and what the screen shows.

#include "core/text.h"
#include "fakes/model_server_fake.h"
#include "support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvant;
using orvant::fakes::ChatScript;
using orvant::fakes::FakeModelServer;
using orvant::testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Each Terminal hands this folder to tobren as ORVANT_LIBRARY_DIR, so the counts, names and verses
// that the banner, /library and /verse tests expect are tied to its contents.
const fs::path LIBRARY = fs::path(ORVANT_TEST_DATA_DIR) / "console" / "library";
const fs::path TOBREN = fs::path(ORVANT_BIN_DIR) / "tobren";

// Runs a program with arguments (no shell), feeding `input`; returns its standard output.
std::string run(const std::vector<std::string>& argv, const std::string& input = "") {
    // Index 0 is the read end and index 1 the write end: the child reads from in_pipe[0] and
    // writes to out_pipe[1]. A failed pipe gives the caller the same empty string as a program
    // that prints nothing.
    int in_pipe[2], out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        // Complaints on standard error are thrown away, so a failed tmux command shows up just as
        // missing output.
        int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDERR_FILENO);
        // Drops the descriptors below 1024 inherited from the test, among them the original pipe
        // ends now duplicated on 0 and 1. If the child kept in_pipe[1], it would hold a write end
        // of its own input and never see that input end; a tmux server started here would also
        // hold on to whatever the test process had open.
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        // execvp wants a null-terminated array of char pointers. The strings still belong to argv,
        // which stays alive until the new program replaces the process.
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // The write end is closed afterwards even when there is no input, so a child that reads to the
    // end, such as `tmux load-buffer -`, gets its end of input.
    if (!input.empty())
        (void)!::write(in_pipe[1], input.data(), input.size());
    ::close(in_pipe[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Read returns 0 once no write end is left open. That is why the parent closed its own
    // out_pipe[1] first: with it open, this loop would not end.
    while ((n = ::read(out_pipe[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(out_pipe[0]);
    // Collects the child so that it does not linger as a zombie. The status is not passed on, so a
    // program that could not be started (exit 127) looks to the caller like one with no output.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

std::string quoted(const std::string& s) {
    // A single quote can't be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. The terminal's script needs this
    // because a shell parses it; arguments given to run() go through no shell.
    return "'" + text::replace_all(s, "'", "'\\''") + "'";
}

bool have_tmux() {
    return ::system("command -v tmux >/dev/null 2>&1") == 0;
}

// tobren in its own tmux server, pointed at the fake model server and the fixture library.
class Terminal {
public:
    // Returns as soon as the detached session is created, so callers wait for the "❯" prompt
    // before they send keys. extra_env goes into the script unquoted and must already be in shell
    // form, such as TOBREN_COOKED=1.
    Terminal(const TempDir& dir, const std::string& chat_url, const std::string& extra_env = "", int columns = 180)
        : m_dir(dir.path()) {
        // The process id separates test programs running at the same time, and the counter
        // separates terminals within one of them, so no two share a tmux server.
        static int counter = 0;
        m_socket = "tobren-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // The data directory lies inside the test's temporary directory: drafts, the history file
        // and desk.log are looked up there, and nothing carries over from another test.
        const std::string env = "env ORVANT_PRO_DATA_DIR=" + quoted((m_dir / "data").string()) +
                                " ORVANT_LIBRARY_DIR=" + quoted(LIBRARY.string()) +
                                " TOBREN_LOCAL_URL=" + quoted(chat_url) + " ORVANT_V2_URL=http://127.0.0.1:9 " +
                                extra_env;
        // The order matters: `$?` has to be read straight after tobren, and the second stty runs
        // once tobren has let go of the terminal. The sleep keeps the pane alive; without it the
        // session would close with the shell, and "[exit 0]" could no longer be captured.
        const std::string script = "stty -a > " + quoted((m_dir / "stty-before").string()) + "; " + env + " " +
                                   quoted(TOBREN.string()) + "; echo \"[exit $?]\"; stty -a > " +
                                   quoted((m_dir / "stty-after").string()) + "; sleep 600";
        tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", "50", script});
    }
    // Ends the session along with its `sleep 600`, which would otherwise outlive the test by up to
    // ten minutes.
    ~Terminal() { tmux({"kill-server"}); }

    // -L picks the terminal's own server, so a tmux session of the person running the tests is
    // left alone, and -f /dev/null keeps their configuration from changing keys or sizes. Both are
    // options of tmux itself and so have to stand before the command.
    std::string tmux(std::vector<std::string> args, const std::string& input = "") const {
        args.insert(args.begin(), {"tmux", "-L", m_socket, "-f", "/dev/null"});
        return run(args, input);
    }
    // Names are looked up as keys: "Left" here moves the cursor, while type("Left") sends four
    // letters.
    void keys(std::vector<std::string> keys) const {
        keys.insert(keys.begin(), {"send-keys", "-t", "0"});
        tmux(keys);
    }
    // Typed text as literal keys.
    void type(const std::string& text) const { tmux({"send-keys", "-t", "0", "-l", text}); }
    // A paste: the whole text arrives at once, line feeds as carriage returns; `Marked::Yes` brackets it
    // as pasted when the program asked the terminal to.
    enum class Marked { No, Yes };
    // Takes two steps through a tmux buffer: load-buffer reads the text from standard input, then
    // paste-buffer writes it to the pane and, with -d, deletes the buffer.
    void paste(const std::string& text, Marked marked = Marked::No) const {
        tmux({"load-buffer", "-"}, text);
        if (marked == Marked::Yes)
            tmux({"paste-buffer", "-p", "-d", "-t", "0"});
        else
            tmux({"paste-buffer", "-d", "-t", "0"});
    }
    // -J joins wrapped rows, so a searched text need not know where the terminal broke it. -S -200
    // starts 200 lines back in the scrollback, so text that has left the 50 visible rows is still
    // found.
    std::string screen() const { return tmux({"capture-pane", "-p", "-J", "-t", "0", "-S", "-200"}); }
    // The screen's rows as the terminal shows them (wrapped rows not joined).
    std::string rows() const { return tmux({"capture-pane", "-p", "-t", "0", "-S", "-200"}); }
    // Waits until the screen shows `part`; the screen as last seen.
    std::string wait_for(const std::string& part, double seconds = 8.0) const {
        // The whole capture is searched, scrollback included, so text left from an earlier step
        // matches at once. Waiting a second time for "TOBREN  Amen." therefore says nothing about
        // a second reply; wait_chats can tell the two apart.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::string s;
        while (std::chrono::steady_clock::now() < until) {
            s = screen();
            if (s.find(part) != std::string::npos)
                return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Records a failure without stopping the test: the caller carries on with the last screen,
        // so its later checks may fail as well.
        ADD_FAILURE() << "the screen never showed \"" << part << "\":\n" << s;
        return s;
    }
    std::size_t count(const std::string& part) const {
        const std::string s = screen();
        std::size_t n = 0;
        // The search moves on by one byte after a match, so overlapping matches count separately:
        // "aa" is found twice in "aaa".
        for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
            ++n;
        return n;
    }
    // The id of the tobren process the terminal's shell started; 0 while there is none.
    long program_pid() const {
        // The pane's process is the shell that runs the script. Its id is kept as text, stripped
        // of the line end tmux prints, to be compared with a field of the stat file.
        const std::string shell = text::strip(tmux({"display-message", "-p", "-t", "0", "#{pane_pid}"}));
        for (const auto& entry : fs::directory_iterator("/proc")) {
            // In /proc, a name made of digits alone is a process; the other entries are skipped.
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // A process may end between the listing and this read. The text is then empty, no ')'
            // is found, and the entry is passed over.
            std::ifstream in(entry.path() / "stat");
            std::string stat(std::istreambuf_iterator<char>(in), {});
            // "pid (name) state ppid ..."
            const auto close = stat.rfind(')');
            if (close == std::string::npos || stat.find("(tobren)") == std::string::npos)
                continue;
            // Splitting starts after the last ')', since a process name may itself hold spaces or
            // brackets. For "812 (tobren) S 790 ..." the fields are "S", "790" and so on, so
            // fields[1] is the parent's id. The shell is that parent although the script calls
            // env, because env replaces itself with tobren instead of starting a child.
            const auto fields = text::split_ws(stat.substr(close + 1));
            if (fields.size() > 1 && fields[1] == shell)
                return std::stol(entry.path().filename().string());
        }
        return 0;
    }
    // The terminal's settings saved before tobren started or after it ended (waiting for the file).
    std::string stty(const char* which) const {
        // "[exit ...]" is printed before stty-after is written, so the file may still be absent or
        // empty when a test asks for it. It is tried up to 100 times, 30 ms apart, about three
        // seconds; after that the result is an empty string.
        std::string s;
        for (int i = 0; i < 100 && s.empty(); ++i) {
            std::ifstream in(m_dir / which);
            s.assign(std::istreambuf_iterator<char>(in), {});
            if (s.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return s;
    }

private:
    // Just the path is kept. The directory belongs to the caller's TempDir, which has to outlive
    // the terminal.
    fs::path m_dir;
    std::string m_socket;
};

// Each test gets a fresh tobren that has already shown its first prompt, and a model that answers
// "Amen." unless the test pushes another script.
class TobrenTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test touches the null term.
        if (!have_tmux())
            GTEST_SKIP() << "tmux is not installed";
        model.set_default_chat(ChatScript::pieces({"Amen."}));
        term = std::make_unique<Terminal>(dir, model.chat_url());
        term->wait_for("❯");
    }
    // `i` counts chat requests from 0. The last message in a request is the newest one, after the
    // conversation so far. at() throws if the request has not arrived, so call wait_chats first.
    std::string user_message(std::size_t i) const {
        return model.chat_bodies().at(i)["messages"].back()["content"].get<std::string>();
    }
    void wait_chats(std::size_t n) const {
        // Waits up to 160 × 50 ms, eight seconds, for at least n requests, then demands exactly n:
        // three pasted lines sent as three messages fail wait_chats(1) if the extra ones have
        // arrived by then. The assertion leaves just this helper, and the test goes on.
        for (int i = 0; i < 160 && model.chat_count() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(model.chat_count(), n);
    }

    // Members are destroyed in reverse order, so the terminal is shut down before the model server
    // and the directory that tobren uses go away.
    TempDir dir;
    FakeModelServer model;
    std::unique_ptr<Terminal> term;
};

} // namespace

TEST_F(TobrenTerminal, CtrlCClearsAHalfTypedLineThenLeavesOnAnEmptyOne) {
    const std::string start = term->screen();
    // The fresh data directory gives the "0 sermons", and 180 columns leave room for these rows
    // unbroken.
    EXPECT_NE(
        start.find("  TOBREN  ·  Baptist Seminary Writing Agent  ·  100% local (gemma4:26b)\n"
                   "  ✝  0 sermons ·  KJV+WEB Bible ·  Theology vault (3 commentaries · full KJV + cross-refs) ·  "),
        std::string::npos)
        << start;
    term->type("half a line");
    term->wait_for("❯ half a line");
    term->keys({"C-c"});
    // A cleared line puts no new text on the screen to wait for, hence a fixed pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string cleared = term->screen();
    EXPECT_EQ(cleared.find("half a line"), std::string::npos) << cleared;
    // The farewell is printed on leaving, so its absence shows that Ctrl+C only cleared the line.
    EXPECT_EQ(cleared.find("Grace and peace"), std::string::npos) << cleared;
    // Still running: a message typed now is sent.
    term->type("after the clear");
    term->keys({"Enter"});
    term->wait_for("TOBREN  Amen.");
    wait_chats(1);
    EXPECT_EQ(user_message(0), "after the clear");
    term->keys({"C-c"});
    const std::string end = term->wait_for("[exit 0]");
    EXPECT_NE(end.find("  Grace and peace to you...\n"), std::string::npos) << end;
    // stty() gives an empty string when it runs out of tries, and two empty strings would compare
    // equal; this check gives the comparison below its meaning.
    EXPECT_FALSE(term->stty("stty-before").empty());
    EXPECT_EQ(term->stty("stty-before"), term->stty("stty-after"));
}

TEST_F(TobrenTerminal, CtrlDEndsTheInput) {
    // The line is empty here. Ending the input has to leave with status 0, say farewell and put
    // the terminal's settings back, just as Ctrl+C does on an empty line.
    term->keys({"C-d"});
    const std::string end = term->wait_for("[exit 0]");
    EXPECT_NE(end.find("Grace and peace to you..."), std::string::npos);
    EXPECT_EQ(term->stty("stty-before"), term->stty("stty-after"));
}

TEST_F(TobrenTerminal, PastedLinesWithAFinalBreakAreOneMessage) {
    term->paste("line one\nline two\nline three\n");
    term->wait_for("(3 pasted lines sent as one message)");
    wait_chats(1);
    // The breaks between the lines are kept and the final one is dropped: three lines, two line
    // feeds.
    EXPECT_EQ(user_message(0), "line one\nline two\nline three");
    term->wait_for("TOBREN  Amen.");
}

TEST_F(TobrenTerminal, PasteWithoutAFinalBreakIsCompletedAfterSilence) {
    const auto start = std::chrono::steady_clock::now();
    term->paste("first pasted\nsecond pasted");
    term->wait_for("(2 pasted lines sent as one message)");
    // The second line has no break, so more of it could still come; the message goes out only
    // after a silence. The clock started before the paste, so this is a lower bound on the whole
    // exchange, not an exact measure of the gap.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    wait_chats(1);
    EXPECT_EQ(user_message(0), "first pasted\nsecond pasted");
}

TEST_F(TobrenTerminal, TypedLineThenACommandAreTwoMessages) {
    term->type("a typed line");
    term->keys({"Enter"});
    // The pause is well inside the silence of more than 900 ms that the test above measures, so
    // the command comes soon enough to be mistaken for another line of a paste. It still has to be
    // taken on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    term->type("/save x");
    term->keys({"Enter"});
    const std::string s = term->wait_for("✓ saved last response to ");
    // The count of one also shows that /save was not sent to the model.
    wait_chats(1);
    EXPECT_EQ(user_message(0), "a typed line");
    EXPECT_EQ(s.find("pasted lines"), std::string::npos) << s;
    EXPECT_TRUE(fs::exists(dir.path() / "data" / "drafts" / "x.txt"));
}

TEST_F(TobrenTerminal, EditingInTheMiddleOfTheLine) {
    // Two steps left from the end gives "grace and pe|ce", and the "a" makes it "peace". Home and
    // End then add "on " and " café"; BSpace removes the é, and "e" takes its place. Two word
    // jumps pass "cafe" and stop before "peace", where Delete and "P" turn the p into a capital.
    term->type("grace and pece");
    term->keys({"Left", "Left"});
    term->type("a");
    term->keys({"Home"});
    term->type("on ");
    term->keys({"End"});
    term->type(" café");
    term->keys({"BSpace"}); // one whole character, not one byte
    term->type("e");
    term->keys({"C-Left", "C-Left", "Delete"});
    term->type("P");
    term->wait_for("❯ on grace and Peace cafe");
    term->keys({"Enter"});
    wait_chats(1);
    EXPECT_EQ(user_message(0), "on grace and Peace cafe");
}

TEST_F(TobrenTerminal, ALineBegunWithinTheGapWaitsForTheNextPrompt) {
    term->type("hello");
    term->keys({"Enter"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    term->type("wor");
    term->wait_for("TOBREN  Amen.");
    const std::string s = term->wait_for("\n❯ wor");
    // Shown once, after the prompt: the row it was begun on is gone.
    EXPECT_EQ(term->count("❯ wor"), 1u) << s;
    // A row starting with a bare "wor" would be what was typed before the new prompt came, left
    // behind on the screen.
    EXPECT_EQ(s.find("\nwor"), std::string::npos) << s;
    EXPECT_NE(s.find("❯ hello\n"), std::string::npos) << s;
    term->type("ld");
    term->keys({"Enter"});
    wait_chats(2);
    EXPECT_EQ(user_message(0), "hello");
    // The two halves, typed on either side of the reply, still make a single line.
    EXPECT_EQ(user_message(1), "world");
}

TEST_F(TobrenTerminal, CtrlLClearsTheScreenAndKeepsTheLine) {
    term->type("kept as typed");
    term->wait_for("❯ kept as typed");
    term->keys({"C-l"});
    std::string visible;
    for (int i = 0; i < 100; ++i) {
        // Captures the visible rows alone. screen() reads the scrollback too, where the banner
        // could still be found after a clear.
        visible = term->tmux({"capture-pane", "-p", "-t", "0"});
        if (visible.starts_with("❯ kept as typed"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_TRUE(visible.starts_with("❯ kept as typed\n")) << visible;
    EXPECT_EQ(visible.find("Baptist Seminary"), std::string::npos) << visible;
    term->keys({"Enter"});
    wait_chats(1);
    EXPECT_EQ(user_message(0), "kept as typed");
}

TEST_F(TobrenTerminal, UpRecallsThePreviousLineAndTheHistoryIsKept) {
    term->type("first question");
    term->keys({"Enter"});
    term->wait_for("TOBREN  Amen.");
    term->paste("pasted one\npasted two\n");
    term->wait_for("(2 pasted lines sent as one message)");
    wait_chats(2);
    term->wait_for("❯ ", 8.0);
    // Gives tobren time to finish the second reply and show a fresh prompt before Up is pressed.
    // Waiting for text can't ensure that, as "❯ " and "TOBREN  Amen." are already on the screen
    // from the first exchange.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The pasted block is not in the history: Up goes straight to the typed line.
    term->keys({"Up"});
    term->wait_for("❯ first question\n", 4.0);
    term->keys({"Enter"});
    wait_chats(3);
    EXPECT_EQ(user_message(2), "first question");
    const auto history = dir.path() / "data" / "console_history.txt";
    std::ifstream in(history);
    const std::string saved(std::istreambuf_iterator<char>(in), {});
    // The line was sent twice, typed and then recalled, yet stands in the file once, and the
    // pasted block is absent.
    EXPECT_EQ(saved, "first question\n");
}

TEST_F(TobrenTerminal, HelpAndAMessageThatIsNoCommand) {
    term->type("/help");
    term->keys({"Enter"});
    const std::string help = term->wait_for("  /exit ");
    EXPECT_NE(help.find("  /library               what the library holds\n"), std::string::npos) << help;
    term->type("/frobnicate the outline");
    term->keys({"Enter"});
    const std::string s =
        term->wait_for("  (/frobnicate is not a command — sent as a message; /help lists the commands)\n");
    wait_chats(1);
    // The message reaches the model whole, with its slash.
    EXPECT_EQ(user_message(0), "/frobnicate the outline");
    term->wait_for("TOBREN  Amen.");
}

TEST_F(TobrenTerminal, AMarkedPasteIsOneMessageAtOnce) {
    // Timed from before the paste until the model has the request, so the upper limit below covers
    // the tmux calls and the polling as well as tobren's own work.
    const auto start = std::chrono::steady_clock::now();
    term->paste("line one\nline two\nline three\n", Terminal::Marked::Yes);
    term->wait_for("(3 pasted lines sent as one message)");
    wait_chats(1);
    EXPECT_EQ(user_message(0), "line one\nline two\nline three");
    // No gap is waited for once the terminal marks pastes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1300));
    // A pasted single line stays on the prompt to be edited.
    term->wait_for("TOBREN  Amen.");
    term->paste("grace abounding", Terminal::Marked::Yes);
    term->type(" still");
    term->wait_for("❯ grace abounding still");
    term->keys({"Enter"});
    wait_chats(2);
    EXPECT_EQ(user_message(1), "grace abounding still");
}

TEST_F(TobrenTerminal, ACommandsOutputComesBeforeTheNextPrompt) {
    // Both commands are sent without waiting, so the second can arrive while the first is still at
    // work.
    term->type("/library");
    term->keys({"Enter"});
    term->type("/clear");
    term->keys({"Enter"});
    const std::string s = term->wait_for("(history cleared)");
    // Leaves time for the prompt after "(history cleared)", which the search for `cleared`
    // includes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string screen = term->screen();
    const auto first = screen.find("❯ /library\n");
    const auto listing = screen.find("Your Resource Library");
    const auto second = screen.find("❯ /clear\n");
    const auto cleared = screen.find("  (history cleared)\n❯ ");
    // These have to stop the test: npos is the largest value of its type, so a missing listing
    // would still pass `first < listing`.
    ASSERT_NE(first, std::string::npos) << screen;
    ASSERT_NE(listing, std::string::npos) << screen;
    ASSERT_NE(second, std::string::npos) << screen;
    ASSERT_NE(cleared, std::string::npos) << screen;
    EXPECT_LT(first, listing);
    EXPECT_LT(listing, second);
    EXPECT_LT(second, cleared);
    // The command typed early shows once, after its own prompt.
    EXPECT_EQ(term->count("❯ /clear"), 1u) << screen;
}

TEST_F(TobrenTerminal, AWordFileReachesTheModelWithItsEntitiesDecoded) {
    const std::string docx = (fs::path(ORVANT_TEST_DATA_DIR) / "intake" / "faith-and-works.docx").string();
    term->type("/read " + docx);
    term->keys({"Enter"});
    term->wait_for("✓ read faith-and-works.docx (");
    term->type("what does @" + docx + " say?");
    term->keys({"Enter"});
    wait_chats(1);
    const auto messages = model.chat_bodies().at(0)["messages"];
    ASSERT_EQ(messages.size(), 3u) << messages.dump();
    // The document has to be in two places: in the first message, from /read, and in the last one,
    // from the @path in the question.
    for (const auto& m : {messages[0], messages[2]}) {
        const std::string content = m["content"];
        EXPECT_NE(content.find("Faith & works\n\nFaith & works <together>"), std::string::npos) << content;
        // A .docx holds its text as XML, where & is written &amp; and < is written &lt;. Text
        // copied without decoding would still show these.
        EXPECT_EQ(content.find("&amp;"), std::string::npos) << content;
    }
}

TEST_F(TobrenTerminal, ChatStreamsAsItArrivesWithDashesScrubbed) {
    ChatScript slow;
    slow.lines.push_back({fakes::chat_piece_line("Grace — "), 0});
    // The 1500 holds this piece back, which leaves time to see the first piece alone on the
    // screen.
    slow.lines.push_back({fakes::chat_piece_line("unmerited – favour."), 1500});
    slow.lines.push_back({fakes::chat_done_line(), 0});
    model.push_chat(slow);
    term->type("what is grace?");
    term->keys({"Enter"});
    // The first piece is on the screen while the second has not come yet.
    const std::string partial = term->wait_for("TOBREN  Grace ...");
    EXPECT_EQ(partial.find("unmerited"), std::string::npos) << partial;
    // The long dash and the short one both become three dots, with the spaces around them kept:
    // "Grace — " and "unmerited – favour." join as "Grace ... unmerited ... favour."
    const std::string whole = term->wait_for("TOBREN  Grace ... unmerited ... favour.");
    EXPECT_EQ(whole.find("—"), std::string::npos);
    EXPECT_EQ(whole.find("–"), std::string::npos);
}

TEST_F(TobrenTerminal, ModelServerDownThenTheNextMessageGoesWithoutTheFailedOne) {
    model.push_chat(ChatScript::error(500, R"({"error":"no model loaded"})"));
    term->type("first try");
    term->keys({"Enter"});
    term->wait_for("ORVANT can't reach its writing desk right now - your work is saved; try again in a moment.");
    term->type("second try");
    term->keys({"Enter"});
    term->wait_for("TOBREN  Amen.");
    // The failed request counts too, so the second try is request 1.
    wait_chats(2);
    const auto messages = model.chat_bodies().at(1)["messages"];
    // One message, not two: the failed one was not kept in the conversation.
    ASSERT_EQ(messages.size(), 1u) << messages.dump();
    EXPECT_EQ(messages[0]["content"], "second try");
    // istreambuf_iterator needs a stream that is an lvalue. Dereferencing the temporary unique_ptr
    // gives one, and the stream lives until the end of the whole statement.
    const std::string log = text::strip(std::string(
        std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(dir.path() / "data" / "desk.log")), {}));
    EXPECT_NE(log.find("] chat failed:\n"), std::string::npos) << log;
}

// Waiting at the prompt, no thread of the program wakes until something happens; Ctrl+C sent as a
// signal (not typed) still clears a half-typed line, and leaves on an empty one.
TEST_F(TobrenTerminal, IdleAtThePromptUntilAKeyOrASignal) {
    const long pid = term->program_pid();
    ASSERT_GT(pid, 0);
    // Adds up, over all threads, how often each gave up the processor of its own accord. A thread
    // that wakes and goes back to waiting adds one, so the difference between two sums counts
    // wakes. From "voluntary_ctxt_switches: 57" the text after the colon is taken, and stol skips
    // the blank before 57.
    auto wakes = [&] {
        long n = 0;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            std::ifstream in(task.path() / "status");
            std::string line;
            while (std::getline(in, line))
                if (line.starts_with("voluntary_ctxt_switches:"))
                    n += std::stol(line.substr(line.find(':') + 1));
        }
        return n;
    };
    // Lets start-up work settle, so that it is not counted as wakes at the prompt.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = wakes();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Polling every 20 ms would be some thirty wakes.
    EXPECT_LE(wakes() - before, 2);

    term->type("half a line");
    term->wait_for("❯ half a line");
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGINT), 0);
    // Polls for up to about three seconds until the text has gone. The next signal must find the
    // line empty, or it would clear the line again instead of leaving.
    for (int i = 0; i < 100 && term->screen().find("half a line") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(term->screen().find("half a line"), std::string::npos) << term->screen();
    EXPECT_EQ(term->screen().find("Grace and peace"), std::string::npos);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGINT), 0);
    const std::string end = term->wait_for("[exit 0]");
    EXPECT_NE(end.find("  Grace and peace to you...\n"), std::string::npos) << end;
    EXPECT_EQ(term->stty("stty-before"), term->stty("stty-after"));
}

TEST_F(TobrenTerminal, CtrlCWhileAReplyIsProducedEndsTheProgram) {
    ChatScript slow;
    slow.lines.push_back({fakes::chat_piece_line("Beginning"), 0});
    // The delay is longer than the four seconds allowed for the exit below, so the program has to
    // stop in the middle of the reply and can't just wait for its end.
    slow.lines.push_back({fakes::chat_piece_line(" never shown"), 5000});
    slow.lines.push_back({fakes::chat_done_line(), 0});
    model.push_chat(slow);
    term->type("long answer please");
    term->keys({"Enter"});
    term->wait_for("TOBREN  Beginning");
    term->keys({"C-c"});
    // 130 is 128 plus 2, the number of SIGINT, the usual status for an interrupted program. At the
    // prompt the same key leaves with 0 and a farewell; here there is none.
    const std::string end = term->wait_for("[exit 130]", 4.0);
    EXPECT_EQ(end.find("never shown"), std::string::npos);
    EXPECT_EQ(end.find("Grace and peace"), std::string::npos);
    EXPECT_EQ(term->stty("stty-before"), term->stty("stty-after"));
}

TEST_F(TobrenTerminal, CommandsOnScreen) {
    term->type("/paste");
    term->keys({"Enter"});
    term->wait_for("paste your text now, then type /end on its own line to finish:");
    // /end comes with no text before it, so there is nothing to send and the model is not asked.
    term->type("/end");
    term->keys({"Enter"});
    term->wait_for("(nothing captured)");
    // The library's own Bible answers /verse, each verse on its own indented line.
    term->type("/verse John 3:16");
    term->keys({"Enter"});
    // The verse's ending, "zebulonite", is not that of the King James text, so a match shows that
    // the answer was read from the fixture library.
    term->wait_for(
        "  John 3:16 (KJV)\n  16 For God so loved the world, that he gave his only begotten Son, that whosoever "
        "believeth in him should not perish. zebulonite");
    // /v does the same as /verse, and a translation named in lower case after the reference
    // replaces the default KJV.
    term->type("/v John 3:16 web");
    term->keys({"Enter"});
    term->wait_for(
        "  John 3:16 (WEB)\n  16 For God so loved the world, that he gave his one and only Son, that whoever "
        "believes in him should not perish, but have eternal life.");
    term->type("/verse John 3:99");
    term->keys({"Enter"});
    term->wait_for("  no such verse: John 3:99");
    term->type("/savesermon Too Soon");
    term->keys({"Enter"});
    term->wait_for("nothing to save yet — generate a sermon first");
    term->type("/exit");
    term->keys({"Enter"});
    term->wait_for("[exit 0]");
    // Each line above was handled as a command or as /paste input; none became a chat.
    EXPECT_EQ(model.chat_count(), 0u);
}

// TOBREN_COOKED: the terminal keeps its own line editing; Ctrl+C is still the interrupt.
TEST(TobrenCookedTerminal, CookedLinesAndCtrlC) {
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    FakeModelServer model;
    model.set_default_chat(ChatScript::pieces({"Amen."}));
    Terminal term(dir, model.chat_url(), "TOBREN_COOKED=1");
    term.wait_for("❯");
    term.type("cooked line");
    term.keys({"Enter"});
    term.wait_for("TOBREN  Amen.");
    // The reply on the screen proves that the request has arrived, so the count needs no waiting.
    // It has to hold before element 0 is read.
    ASSERT_EQ(model.chat_count(), 1u);
    EXPECT_EQ(model.chat_bodies()[0]["messages"][0]["content"], "cooked line");
    term.keys({"C-c"});
    const std::string end = term.wait_for("[exit 0]");
    EXPECT_NE(end.find("Grace and peace to you..."), std::string::npos) << end;
    EXPECT_EQ(term.stty("stty-before"), term.stty("stty-after"));
}

namespace {

// tobren in a terminal of 80 columns, at its first prompt.
class TobrenNarrowTerminal : public ::testing::Test {
protected:
    // No default reply is set, as the tests on this fixture send commands and no chat messages.
    void SetUp() override {
        if (!have_tmux())
            GTEST_SKIP() << "tmux is not installed";
        term = std::make_unique<Terminal>(dir, model.chat_url(), "", 80);
        term->wait_for("❯");
    }

    TempDir dir;
    FakeModelServer model;
    std::unique_ptr<Terminal> term;
};

} // namespace

// The banner in a terminal of 80 columns: rows break between words and commands, and it names only what
// the fixture library holds.
TEST_F(TobrenNarrowTerminal, BannerWrapsAtWordBoundaries) {
    Terminal& term = *this->term;
    // rows() and not screen(), since joining wrapped rows would hide the very breaks this test
    // checks.
    const std::string rows = term.rows();
    const std::vector<std::string> expected = {
        "  TOBREN  ·  Baptist Seminary Writing Agent  ·  100% local (gemma4:26b)",
        "  ✝  0 sermons ·  KJV+WEB Bible",
        "     Theology vault (3 commentaries · full KJV + cross-refs)",
        "     Strong's + Brown-Driver-Briggs + Thayer's ·  Easton's",
        "     Nave's Topical Bible",
        "/library  /sermons  /vault <search>  /commentary <Book Ch>  /verse <ref>",
        "/strongs <#|word>  /dict <term>  /topic <theme>  /sermon <text>  /deep <ask>",
        "/speak [on|off]  /save <name>  /savesermon <title>  /load <name>  /read <path>",
        "/paste  /clear  /help  /exit",
        "   commentary + cross-refs auto-load when you name a passage; @/path/file.docx",
        "   embeds a file; /help lists the commands",
    };
    // Joined with line feeds, the rows have to appear as one block, so a break at any other word
    // or an extra row in between fails the test.
    EXPECT_NE(rows.find(text::join(expected, "\n")), std::string::npos) << rows;
    for (const char* absent : {"Smith's", "Hitchcock's", "voice (Kokoro)", "C:\\"})
        EXPECT_EQ(rows.find(absent), std::string::npos) << absent;
    term.keys({"C-d"});
    term.wait_for("[exit 0]");
}

// At 80 columns a verse longer than a row goes on under its own indent, not at the left margin; an
// empty sermons folder says so and names the folder.
TEST_F(TobrenNarrowTerminal, CommandOutputWrapsUnderItsIndent) {
    Terminal& term = *this->term;
    term.type("/sermons");
    term.keys({"Enter"});
    term.wait_for("no sermons yet");
    term.type("/verse John 3:16");
    term.keys({"Enter"});
    term.wait_for("zebulonite");
    const std::string rows = term.rows();
    // The rows between the command and the next prompt, each indented, give the whole answer.
    const std::string asked = "❯ /sermons\n";
    const auto from = rows.find(asked);
    ASSERT_NE(from, std::string::npos) << rows;
    // The answer to /sermons lies between the end of its own command row and the next prompt.
    const auto to = rows.find("❯ ", from + asked.size());
    std::vector<std::string> answer;
    for (const auto& row : text::split(rows.substr(from + asked.size(), to - from - asked.size()), "\n")) {
        if (row.empty())
            continue;
        // Exactly two spaces of indent: a third one fails as surely as a missing one.
        EXPECT_TRUE(row.starts_with("  ") && row[2] != ' ') << row;
        answer.push_back(text::strip(row));
    }
    // The temporary path differs from run to run, so where the rows break can't be written down.
    // Stripping each row and joining them with a space undoes the wrapping.
    EXPECT_EQ(text::join(answer, " "),
              "no sermons yet — put your .txt, .docx and .pdf files in " + (dir.path() / "data" / "sermons").string());
    const std::vector<std::string> verse = {
        "  John 3:16 (KJV)",
        "  16 For God so loved the world, that he gave his only begotten Son, that",
        "  whosoever believeth in him should not perish. zebulonite",
    };
    EXPECT_NE(rows.find(text::join(verse, "\n")), std::string::npos) << rows;
    // The limit is in columns, not bytes: a sign like ❯ takes three bytes in UTF-8 but fills one
    // column.
    for (const auto& row : text::split(rows, "\n"))
        EXPECT_LE(text::columns(row), 80u) << row;
    term.keys({"C-d"});
    term.wait_for("[exit 0]");
}

// The history kept from earlier runs: Up starts at its newest line, and the file keeps the last 500.
TEST(TobrenHistory, EarlierRunsLinesComeBackAndTheFileKeepsTheLast500) {
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    std::string earlier;
    for (int i = 1; i <= 600; ++i)
        earlier += "earlier line " + std::to_string(i) + "\n";
    // Written before the terminal starts, so that tobren finds the lines as an earlier run's
    // history.
    dir.write("data/console_history.txt", earlier);
    FakeModelServer model;
    model.set_default_chat(ChatScript::pieces({"Amen."}));
    Terminal term(dir, model.chat_url());
    term.wait_for("❯");
    term.keys({"Up"});
    term.wait_for("❯ earlier line 600");
    term.keys({"Up"});
    term.wait_for("❯ earlier line 599");
    term.keys({"C-u"});
    term.type("a new line");
    term.keys({"Enter"});
    term.wait_for("TOBREN  Amen.");
    // tobren is still running here, so the line has to reach the file when it is sent, not at
    // exit.
    std::ifstream in(dir.path() / "data" / "console_history.txt");
    const std::string saved(std::istreambuf_iterator<char>(in), {});
    const auto lines = text::split(text::strip(saved), "\n");
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "earlier line 102");
    EXPECT_EQ(lines.back(), "a new line");
    term.keys({"C-d"});
    term.wait_for("[exit 0]");
}

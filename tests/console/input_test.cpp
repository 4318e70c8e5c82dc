#include "console/input.h"
#include "console/scripted.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>

using namespace orvant::console;
using orvant::testing_support::RecordingLines;
using orvant::testing_support::ScriptedEditor;
using orvant::testing_support::ScriptedKeys;
using orvant::testing_support::ScriptedLines;

namespace {

// One scripted line and its virtual arrival time in seconds; a case must list these in rising
// order, because the source only looks at its front item.
struct Arrival {
    double at;
    LineItem item;
};

LineItem text(const char* t) {
    return LineItem::line(t);
}

constexpr const char* NOTE_3 = "  \x1b[90m(3 pasted lines sent as one message)\x1b[0m\n";

} // namespace

TEST(ReadMessage, PasteGapsDecideWhatIsOneMessage) {
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        std::vector<std::string> messages; // read until the end of input
    };
    // The times bracket the two limits. A second line joins at 1.25 s but not at 1.35 s, so the
    // first gap lies between them. With b at 1.2 s, c joins at 2.6 s (1.4 s later) but not at 2.8
    // s (1.6 s later), so later lines are allowed a longer gap.
    const std::vector<Case> cases = {
        {"three pasted lines are one message",
         {{0, text("a")}, {0.001, text("b")}, {0.002, text("c")}, {5, LineItem::end()}},
         {"a\nb\nc"}},
        {"second line within the first gap joins", {{0, text("a")}, {1.25, text("b")}, {5, LineItem::end()}}, {"a\nb"}},
        {"second line after the first gap is its own message",
         {{0, text("a")}, {1.35, text("b")}, {5, LineItem::end()}},
         {"a", "b"}},
        {"further lines get the longer gap",
         {{0, text("a")}, {1.2, text("b")}, {2.6, text("c")}, {9, LineItem::end()}},
         {"a\nb\nc"}},
        {"a further line past the longer gap is its own message",
         {{0, text("a")}, {1.2, text("b")}, {2.8, text("c")}, {9, LineItem::end()}},
         {"a\nb", "c"}},
        {"a command is never merged into pasted text",
         {{0, text("my point")}, {0.5, text("/save x")}, {5, LineItem::end()}},
         {"my point", "/save x"}},
        {"a command after blanks counts too",
         {{0, text("a")}, {0.1, text("   /clear")}, {5, LineItem::end()}},
         {"a", "   /clear"}},
        {"a command line takes the lines pasted after it",
         {{0, text("/sermon Psalm 23")}, {0.1, text("with more")}, {5, LineItem::end()}},
         {"/sermon Psalm 23\nwith more"}},
        {"the end marker ends the message and then the input", {{0, text("a")}, {0.1, LineItem::end()}}, {"a"}},
        {"an empty first line is a message of its own", {{0, text("")}, {3, LineItem::end()}}, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLines source;
        for (const auto& a : c.arrivals)
            source.at(a.at, a.item);
        LineInput input(source);
        std::ostringstream out;
        std::vector<std::string> got;
        try {
            // The loop has no count of its own and ends when read_message throws. Text gathered
            // before the end marker must therefore be returned first, with the exception coming on
            // the next call.
            while (true)
                got.push_back(input.read_message("> ", out));
        } catch (const EndOfInput&) {
        }
        EXPECT_EQ(got, c.messages);
    }
}

TEST(ReadMessage, PrintsThePromptAndTheNoteForSeveralLines) {
    ScriptedLines source;
    source.at(0, text("a"));
    source.at(0.01, text("b"));
    source.at(0.02, text("c"));
    source.at(0.03, text("single"));
    LineInput input(source);
    std::ostringstream out;
    EXPECT_EQ(input.read_message("> ", out), "a\nb\nc\nsingle");
    // The prompt appears once however many lines are joined, and the note counts lines, not
    // breaks: four lines make three breaks in the message.
    EXPECT_EQ(out.str(), std::string("> ") + "  \x1b[90m(4 pasted lines sent as one message)\x1b[0m\n");

    ScriptedLines one;
    one.at(0, text("only"));
    // The end marker at 4 s lies beyond the first gap, so it is the timeout that closes this
    // message. A single line gets no note.
    one.at(4, LineItem::end());
    LineInput single(one);
    std::ostringstream out2;
    EXPECT_EQ(single.read_message("> ", out2), "only");
    EXPECT_EQ(out2.str(), "> ");
    (void)NOTE_3;
}

TEST(ReadMessage, InterruptWhileReadingRaises) {
    // At 0.0 the interrupt is the first thing read; at 0.5 it falls in the gap after a first line,
    // and the text already gathered is given up.
    for (double when : {0.0, 0.5}) {
        SCOPED_TRACE(when);
        ScriptedLines source;
        if (when > 0)
            source.at(0, text("first line"));
        source.at(when, LineItem::interrupt());
        LineInput input(source);
        std::ostringstream out;
        EXPECT_THROW(input.read_message("> ", out), Interrupted);
    }
}

TEST(LineInput, PushBackIsReadFirstOldestFirst) {
    ScriptedLines source;
    source.at(0, text("queued"));
    source.at(1, LineItem::end());
    LineInput input(source);
    // Pushed-back items go ahead of the source but keep their own order, so a line put back by a
    // reader does not overtake an earlier one.
    input.push_back(text("one"));
    input.push_back(text("two"));
    EXPECT_EQ(input.next_line().text, "one");
    EXPECT_EQ(input.next_line().text, "two");
    EXPECT_EQ(input.next_line().text, "queued");
    EXPECT_EQ(input.next_line().kind, LineItem::Kind::End);
}

TEST(LineInput, GetLineTimesOutAndNextLineWaitsOn) {
    ScriptedLines source;
    source.at(2.0, text("late"));
    LineInput input(source);
    // The wait of 0.3 s moves the clock to exactly 0.3 and leaves the line due at 2.0 in the
    // source. The next call has no limit, so it runs on to 2.0 and gets it.
    EXPECT_FALSE(input._get_line(0.3).has_value());
    EXPECT_NEAR(source.now(), 0.3, 1e-9);
    EXPECT_EQ(input.next_line().text, "late");
    EXPECT_NEAR(source.now(), 2.0, 1e-9);
}

TEST(LineQueue, IsFirstInFirstOutAcrossThreads) {
    LineQueue queue;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i)
            queue.put(LineItem::line(std::to_string(i)));
        queue.put(LineItem::end());
    });
    LineInput input(queue);
    // Reading starts while the producer may still be adding lines, so next_line has to block on an
    // empty queue and not report the end.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(input.next_line().text, std::to_string(i));
    EXPECT_EQ(input.next_line().kind, LineItem::Kind::End);
    producer.join();
    // With the end marker taken, the queue is empty, and a limited wait yields no item instead of
    // a second end.
    EXPECT_FALSE(queue.take(0.01).has_value());
}

TEST(CookedReader, LinesWithoutLineEndsThenTheEndMarker) {
    // The sample mixes CR LF, a bare LF, an empty line that must be kept, and a last line without
    // any break. The reader runs to its end first, and its items all carry time zero, so reading
    // them back needs no waiting.
    std::istringstream in("first\r\nsecond\n\nlast without break");
    ScriptedLines lines;
    cooked_reader(in, lines);
    LineInput input(lines);
    std::vector<std::string> got;
    for (LineItem item = input.next_line(); item.kind != LineItem::Kind::End; item = input.next_line())
        got.push_back(item.text);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "", "last without break"}));
}

namespace {

// What one run of the raw reader produced: the items with the virtual time of each, and all the
// text it echoed.
struct RawRun {
    std::vector<ScriptedLines::Taken> items;
    std::string echo;
};

RawRun run_raw(ScriptedKeys& keys) {
    // The recorder holds a reference to the keys' clock, which the reader's own sleeps advance, so
    // each item is stamped with the moment it was put.
    RecordingLines lines(keys.clock);
    RawRun run;
    raw_reader(keys, lines, [&](std::string_view s) { run.echo += s; });
    run.items = lines.items;
    return run;
}

// Flattens items to strings, with markers for interrupt and end, so that one comparison covers
// both the content and the order.
std::vector<std::string> texts(const RawRun& run) {
    std::vector<std::string> out;
    for (const auto& t : run.items)
        out.push_back(t.item.kind == LineItem::Kind::Text        ? t.item.text
                      : t.item.kind == LineItem::Kind::Interrupt ? "<interrupt>"
                                                                 : "<end>");
    return out;
}

} // namespace

TEST(RawReader, KeysBecomeLines) {
    struct Case {
        const char* name;
        std::function<void(ScriptedKeys&)> script;
        std::vector<std::string> lines;
        std::string echo;
    };
    const std::vector<Case> cases = {
        {"typed line with CR LF is one line",
         [](ScriptedKeys& k) {
             // The LF directly after a CR belongs to the same line end; treating it as a second
             // one would add an empty line.
             k.type(0, "ab\r\n");
             k.end(1);
         },
         {"ab", "<end>"},
         "ab\n"},
        {"LF alone and CR alone each end a line",
         [](ScriptedKeys& k) {
             k.type(0, "a\nb\r");
             k.end(1);
         },
         {"a", "b", "<end>"},
         "a\nb\n"},
        {"special keys add nothing",
         [](ScriptedKeys& k) {
             k.type(0, "a");
             k.special(0.2);
             k.special(0.3);
             k.type(0.4, "b\n");
             k.end(1);
         },
         {"ab", "<end>"},
         "ab\n"},
        {"Ctrl+C puts the interrupt and clears the line",
         [](ScriptedKeys& k) {
             // The literal is split because a hex escape takes every hex digit that follows:
             // "\x03c" would be the single character 0x3C. The echo keeps "ab", since the
             // interrupt drops the line but does not erase it from the screen.
             k.type(0, "ab\x03"
                       "c\n");
             k.end(1);
         },
         {"<interrupt>", "c", "<end>"},
         "abc\n"},
        {"backspace removes one whole character",
         [](ScriptedKeys& k) {
             // The last letter is two bytes in UTF-8, and one backspace must remove both while
             // erasing one screen column. Then "e" is typed and removed with \b, the other
             // backspace code, leaving "caf" before the "!".
             k.type(0, "caf\xC3\xA9");
             k.type(0.5, "\x7f");
             k.type(0.8, "e\b!\n");
             k.end(2);
         },
         {"caf!", "<end>"},
         "caf\xC3\xA9\b \be\b \b!\n"},
        {"backspace on an empty line does nothing",
         [](ScriptedKeys& k) {
             // Split for the same reason as above, as "a" is a hex digit. Nothing is echoed for
             // the two backspaces, so they cannot eat into the prompt.
             k.type(0, "\x7f\x7f"
                       "a\n");
             k.end(1);
         },
         {"a", "<end>"},
         "a\n"},
        {"the last line of a paste without a final break is completed",
         [](ScriptedKeys& k) {
             // The burst contains a line break, so it counts as a paste, and its unfinished tail
             // is sent after a silence. The echo gains the missing break too.
             k.type(0, "one\ntwo");
             k.end(3);
         },
         {"one", "two", "<end>"},
         "one\ntwo\n"},
        {"typed text without a break in its burst waits for Enter",
         [](ScriptedKeys& k) {
             k.type(0, "a\n");
             k.type(0.5, "b"); // a new burst: no line break seen in it
             // The end arrives with "b" still unfinished: it was echoed but never becomes a line.
             k.end(3);
         },
         {"a", "<end>"},
         "a\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedKeys keys;
        c.script(keys);
        const auto run = run_raw(keys);
        EXPECT_EQ(texts(run), c.lines);
        EXPECT_EQ(run.echo, c.echo);
    }
}

TEST(RawReader, PasteTailIsCompletedAfterNineTenthsOfSilence) {
    ScriptedKeys keys;
    keys.type(0, "one\ntwo", 0.001);
    keys.end(3);
    const auto run = run_raw(keys);
    ASSERT_EQ(run.items.size(), 3u);
    // Seven characters 0.001 s apart starting at 0 put the last one at 0.006. The upper bound
    // leaves 0.05 s for the steps in which the reader polls.
    const double last_char = 0.006;
    EXPECT_GT(run.items[1].at - last_char, 0.9);
    EXPECT_LT(run.items[1].at - last_char, 0.9 + 0.05);
}

TEST(RawReader, InterruptDuringAReplyCallsTheHandler) {
    int calls = 0;
    set_interrupt_during_reply([&] { ++calls; });
    {
        // The guard is confined to these braces, so the first Ctrl+C falls inside a reply and the
        // second, below, outside one. Only the first may reach the handler.
        ReplyInProgress busy;
        ScriptedKeys keys;
        keys.type(0, "\x03");
        keys.end(0.5);
        run_raw(keys);
    }
    ScriptedKeys idle;
    idle.type(0, "\x03");
    idle.end(0.5);
    run_raw(idle);
    // The handler refers to a local variable and is stored outside this test, so it must be
    // cleared before the function returns.
    set_interrupt_during_reply({});
    EXPECT_EQ(calls, 1);
}

namespace {

// Every message until the end of input, and what was printed.
std::vector<std::string> messages_of(EditedInput& input, std::ostringstream& out) {
    std::vector<std::string> got;
    try {
        while (true)
            got.push_back(input.read_message("> ", out));
    } catch (const EndOfInput&) {
    }
    return got;
}

} // namespace

TEST(EditedInput, TheGapsAndMarkedPastesDecideWhatIsOneMessage) {
    using Kind = ScriptedEditor::Kind;
    struct Case {
        const char* name;
        std::function<void(ScriptedEditor&)> script;
        std::vector<std::string> messages;
        std::vector<std::string> remembered;
    };
    const std::vector<Case> cases = {
        {"a typed line alone", [](ScriptedEditor& e) { e.typed(0, "grace"); }, {"grace"}, {"grace"}},
        {"a line finished within the first gap joins and is not remembered",
         [](ScriptedEditor& e) {
             e.typed(0, "a");
             e.typed(1.25, "b");
         },
         {"a\nb"},
         {}},
        {"a line finished after the gap is a message of its own",
         [](ScriptedEditor& e) {
             e.typed(0, "a");
             e.typed(1.35, "b");
         },
         {"a", "b"},
         {"a", "b"}},
        {"further lines get the longer gap",
         [](ScriptedEditor& e) {
             e.typed(0, "a");
             e.typed(1.2, "b");
             e.typed(2.6, "c");
         },
         {"a\nb\nc"},
         {}},
        {"a marked paste is one message at once, and typed lines then need no wait",
         [](ScriptedEditor& e) {
             e.pasted(0, {"one", "two", "three"});
             e.typed(0.3, "typed");
             e.typed(0.6, "again");
         },
         {"one\ntwo\nthree", "typed", "again"},
         {"typed", "again"}},
        {"a marked paste of one line goes without the wait and is not remembered",
         [](ScriptedEditor& e) {
             e.pasted(0, {"pasted"});
             e.typed(0.2, "typed");
         },
         {"pasted", "typed"},
         {"typed"}},
        {"a command line in a marked paste starts the next message with the rest",
         [](ScriptedEditor& e) {
             e.pasted(0, {"intro", "/save x", "more"});
         },
         {"intro", "/save x\nmore"},
         {}},
        {"the end during a gap ends the message, then the input",
         [](ScriptedEditor& e) {
             e.typed(0, "last");
             e.event(0.5, Kind::End);
         },
         {"last"},
         {"last"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedEditor editor;
        c.script(editor);
        EditedInput input(editor);
        std::ostringstream out;
        EXPECT_EQ(messages_of(input, out), c.messages);
        EXPECT_EQ(editor.remembered, c.remembered);
    }
}

TEST(EditedInput, ACommandTypedWithinTheGapIsAnsweredAfterItsOwnPrompt) {
    ScriptedEditor editor;
    editor.typed(0, "a typed line");
    editor.typed(0.3, "/save x");
    EditedInput input(editor);
    std::ostringstream out;
    EXPECT_EQ(input.read_message("> ", out), "a typed line");
    EXPECT_EQ(editor.retracted, std::vector<std::string>{"/save x"});
    EXPECT_EQ(out.str(), "");
    // Taken again, it is shown after the prompt, where its answer follows.
    EXPECT_EQ(input.read_message("> ", out), "/save x");
    EXPECT_EQ(out.str(), "> /save x\n");
    EXPECT_EQ(editor.remembered, (std::vector<std::string>{"a typed line", "/save x"}));
    // The editor showed the prompt for the first line and none while waiting for more.
    EXPECT_EQ(editor.prompts.front(), "> ");
    EXPECT_EQ(editor.prompts.at(1), "");
}

TEST(EditedInput, InterruptsAndTheEnd) {
    using Kind = ScriptedEditor::Kind;
    {
        ScriptedEditor editor;
        editor.event(0, Kind::Interrupt);
        EditedInput input(editor);
        std::ostringstream out;
        EXPECT_THROW(input.read_message("> ", out), Interrupted);
    }
    {
        ScriptedEditor editor;
        editor.typed(0, "half");
        editor.event(0.5, Kind::Interrupt);
        EditedInput input(editor);
        std::ostringstream out;
        EXPECT_THROW(input.read_message("> ", out), Interrupted);
    }
    {
        // /paste reads lines until the end, which stays for the loop.
        ScriptedEditor editor;
        editor.typed(0, "line");
        editor.event(1, Kind::End);
        EditedInput input(editor);
        EXPECT_EQ(input.next_line().text, "line");
        EXPECT_EQ(input.next_line().kind, LineItem::Kind::End);
    }
}

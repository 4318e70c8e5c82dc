// The console agent TOBREN: the study library and the models from a terminal.

#include "console/agent.h"
#include "console/line_editor.h"
#include "core/log.h"
#include "core/settings.h"
#ifdef ORVANT_HAS_BIBLE
#include "bible/bible.h"
#endif
#include "platform/console_keys.h"
#include "study_library/library.h"

#include <cstdlib>
#include <iostream>
#include <memory>

int main() {
    using namespace orvant::console;
    orvant::platform::prepare_console();

    const orvant::settings::Settings s = orvant::settings::current();
    orvant::log::set_debug(s.debug);
    std::shared_ptr<const orvant::study_library::ScriptureComponent> scripture;
#ifdef ORVANT_HAS_BIBLE
    scripture = orvant::bible::Bible::from_settings(s);
#endif
    const orvant::study_library::Library library(orvant::settings::library_root(s),
                                                 s.v2_url.value_or(std::string(orvant::study_library::DEFAULT_V2_URL)),
                                                 std::move(scripture));
    ConsoleConfig config = standard_config(library, s);
    const bool cooked = cooked_input_wanted(s);
    // A terminal gets the line editor; cooked input (TOBREN_COOKED, or input that is no terminal) is read
    // by a thread line by line, and so is a terminal when there is no line editor.
    std::unique_ptr<LineEditor> editor = cooked ? nullptr : terminal_line_editor(config.line_history);
    std::unique_ptr<MessageInput> input;
    if (editor) {
        input = std::make_unique<EditedInput>(*editor);
    } else {
        auto* lines = new LineQueue(); // read by a detached thread, so it lives as long as the process
        input = std::make_unique<LineInput>(*lines);
        config.start_reader = [lines, cooked] { start_reader_thread(*lines, cooked); };
    }
    install_interrupt_signal();
    // Ctrl+C while a reply is produced ends the program, with the terminal put back first.
    set_interrupt_during_reply([] {
        // From another thread: leave at once, without running the main thread's destructors under it.
        orvant::platform::restore_terminal();
        end_all_companions();
        std::cout << "\n" << std::flush;
        std::_Exit(130);
    });

    {
        Agent agent(std::move(config), *input, std::cout);
        agent.main();
        agent.voice().end_companion();
    }
    std::cout << std::flush;
    return 0;
}

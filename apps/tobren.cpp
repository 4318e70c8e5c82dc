// The console agent TOBREN: the study library and the models from a terminal.

#include "console/agent.h"
#ifdef ORVANT_HAS_BIBLE
#include "bible/bible.h"
#endif
#include "platform/console_keys.h"

#include <cstdlib>
#include <iostream>

int main() {
    using namespace orvant::console;
    orvant::platform::prepare_console();

    auto* lines = new LineQueue(); // read by a detached thread, so it lives as long as the process
    LineInput input(*lines);
#ifdef ORVANT_HAS_BIBLE
    orvant::study_library::_set_scripture_component(orvant::bible::Bible::from_settings());
#endif
    ConsoleConfig config = standard_config();
    const bool cooked = cooked_input_wanted();
    config.start_reader = [lines, cooked] { start_reader_thread(*lines, cooked); };
    install_interrupt_signal();
    // Ctrl+C while a reply is produced ends the program, with the terminal put back first.
    set_interrupt_during_reply([] {
        // From the reader thread: leave at once, without running the main thread's destructors under it.
        orvant::platform::restore_terminal();
        end_all_companions();
        std::cout << "\n" << std::flush;
        std::_Exit(130);
    });

    Agent agent(std::move(config), input, std::cout);
    agent.main();
    agent.voice().end_companion();
    std::cout << std::flush;
    return 0;
}

// The fake local model server for the browser tests, scripted over standard input.
// Prints ORVANT_LOCAL_URL=... once it listens, then reads one JSON command per line:
//   {"pieces": ["a", "b"], "delay_ms": 20}   queue a streamed reply
//   {"error": 500}                           queue a failing reply
//   {"pieces": [...], "cut": true}           queue a reply whose connection drops after the pieces
//   "default": true in any of the above      make it the reply once the queue is empty
//   {"models": ["name", ...]}                the installed models that /api/tags lists
//   {"count": true}                          print the number of chat requests so far
// It ends at end of input, so the test that started it ends it by closing the pipe.
// With the argument --keyring it first starts a private Secret Service and prints
// ORVANT_DBUS=... for the service to keep its provider key in; it ends with this process.

#include "fakes/keyring_session.h"
#include "fakes/model_server_fake.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv) {
    using orvant::fakes::ChatScript;
    if (argc > 1 && std::string(argv[1]) == "--keyring") {
        std::printf("ORVANT_DBUS=%s\n", orvant::fakes::KeyringSession::shared().bus_address().c_str());
        std::fflush(stdout);
    }
    orvant::fakes::FakeModelServer model;
    model.set_models({"gemma4:26b", "gemma3:12b"});
    model.set_default_chat(ChatScript::pieces({"A reply from the fake local model server."}));
    std::printf("ORVANT_LOCAL_URL=%s\n", model.chat_url().c_str());
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        auto command = nlohmann::json::parse(line, nullptr, false);
        if (!command.is_object())
            continue;
        ChatScript script;
        if (command.contains("pieces")) {
            bool cut = command.value("cut", false);
            script = ChatScript::pieces(command["pieces"].get<std::vector<std::string>>(), !cut,
                                        command.value("delay_ms", 0));
            if (cut)
                script.then_cut();
        } else if (command.contains("error")) {
            script = ChatScript::error(command["error"].get<int>());
        } else if (command.contains("models")) {
            model.set_models(command["models"].get<std::vector<std::string>>());
            continue;
        } else if (command.contains("count")) {
            std::printf("count=%zu\n", model.chat_count());
            std::fflush(stdout);
            continue;
        } else {
            continue;
        }
        if (command.value("default", false))
            model.set_default_chat(std::move(script));
        else
            model.push_chat(std::move(script));
    }
    return 0;
}

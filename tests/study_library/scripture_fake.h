#pragma once

// A Bible text component for tests: fixed references and texts.

#include "study_library/notes.h"

#include <map>
#include <string>
#include <vector>

namespace orvant::testing_support {

class FakeScripture : public study_library::ScriptureComponent {
public:
    // texts: "<reference>|<translation>" → passage; a missing pair reports an error.
    FakeScripture(std::vector<std::string> references, std::map<std::string, std::string> texts)
        : m_references(std::move(references)), m_texts(std::move(texts)) {}
    // The query is ignored, so even one that names no passage gets the fixed references.
    std::vector<std::string> references(std::string_view) const override { return m_references; }
    study_library::ScriptureLookup lookup(std::string_view reference, std::string_view translation) const override {
        // The key must match exactly, for example "Genesis 12:1|KJV"; a failed lookup returns an
        // empty text with the error set instead of throwing.
        auto it = m_texts.find(std::string(reference) + "|" + std::string(translation));
        if (it == m_texts.end())
            return {"", "no such passage: " + std::string(reference)};
        return {it->second, std::nullopt};
    }

private:
    std::vector<std::string> m_references;
    std::map<std::string, std::string> m_texts;
};

} // namespace orvant::testing_support

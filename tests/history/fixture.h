#pragma once

// A library with its sermons folder and a pastor's own folder of earlier sermons (Word, PDF, Markdown,
// and files an index passes over), copied so that their times can be set: newest first is the Word
// file, then the PDF, the Markdown note, the saved piece and the console's note.

#include "history/history.h"
#include "support/temp_dir.h"

#include <chrono>
#include <filesystem>

namespace orvant::history::testing {

namespace fs = std::filesystem;

inline const fs::path OWN_FOLDER = fs::path(ORVANT_TEST_DATA_DIR) / "history" / "Old sermons";

struct SermonFolders {
    testing_support::TempDir dir;
    fs::path library;
    fs::path own;

    SermonFolders() : library(dir.path() / "library"), own(dir.path() / "Old sermons") {
        fs::copy(OWN_FOLDER, own, fs::copy_options::recursive);
        dir.write("library/Sermons/Saved Piece.md", "---\ntype: sermon\ntitle: \"Grace Abounding\"\nauthor: ORVANT "
                                                    "(draft)\ntags: [sermon, draft, orvant]\n---\n\nRomans 5:20 says "
                                                    "grace abounds.\n");
        dir.write("library/Sermons/Console Note.md",
                  "---\ntype: sermon\ntitle: \"Night Visitor\"\nauthor: Tobren (draft)\n---\n\nNicodemus came by "
                  "night (John 3:2).\n");
        dir.write("library/Sermons/.trash/Old.md", "thrown away");
        const auto now = fs::file_time_type::clock::now();
        int age = 0;
        for (const char* file :
             {"Old sermons/2019/The Good Shepherd.docx", "Old sermons/Lent/Bread of Life.pdf",
              "Old sermons/Psalm 23 notes.md", "library/Sermons/Saved Piece.md", "library/Sermons/Console Note.md"})
            fs::last_write_time(dir.path() / file, now - std::chrono::hours(++age));
    }
    History history() const { return History({{library / "Sermons", "Sermons"}, {own, "Old sermons"}}); }
};

} // namespace orvant::history::testing

/*
 * Turns SWORD modules into library notes: Bible chapters, commentaries, Strong's dictionaries and
 * topical works. The import first settles which works and books are wanted, then cuts the job into
 * tasks that a group of threads runs in two phases. The first phase collects the verses and
 * Strong's numbers that can be linked to; the second makes the notes that look them up, so the
 * phases must not overlap. Each task counts into its own report, which is merged under a lock. At
 * the end the commentary index is rebuilt from the files on disk, and the manifest is saved even
 * when a task has failed.
 */
#include "core/error.h"
#include "core/files.h"
#include "core/json_text.h"
#include "core/regex.h"
#include "core/text.h"
#include "starter_library/links.h"
#include "starter_library/note_writer.h"
#include "starter_library/notes.h"
#include "starter_library/osis_text.h"
#include "starter_library/starter_library.h"
#include "starter_library/sword_source.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace orvant::starter_library {

namespace {

using Clock = std::chrono::steady_clock;

// What links need is made first: the linked Bible's chapters and the Strong's numbers.
enum class Phase { Linked, Linking };

struct Task {
    std::size_t work_index = 0; // NO_WORK: a task that only gathers what links need
    std::string item;
    std::function<void(WorkReport&)> run; // fills a fresh report that is then merged
    Phase phase = Phase::Linking;
};
// The largest value of the type, so it cannot collide with an index into the report's works.
constexpr std::size_t NO_WORK = static_cast<std::size_t>(-1);

// Adds the counters only; the work, module, missing flag and seconds of the target stay as they
// are. Workers call this while holding the lock of the run, since several tasks may belong to one
// work.
void merge(WorkReport& into, const WorkReport& part) {
    into.chapters += part.chapters;
    into.verses += part.verses;
    into.notes += part.notes;
    into.entries += part.entries;
    into.files.written += part.files.written;
    into.files.refreshed += part.files.refreshed;
    into.files.unchanged += part.files.unchanged;
    into.files.kept += part.files.kept;
}

// The first alphabetic character of the heading in upper case, skipping digits and punctuation: "2
// kings" gives "K". A heading without a letter gives an empty string, and topical() leaves such a
// topic out.
std::string letter_of(const std::string& heading) {
    auto cps = text::to_u32(text::upper(heading));
    for (char32_t c : cps)
        if (text::is_alpha(c))
            return text::from_u32(std::u32string(1, c));
    return "";
}

// The work's name in front matter, its module and licence.
Source source_of(const Work& work, const std::string& module) {
    // Only these four ids get a name of their own; other works go by their title. The licence text
    // is the same for each work.
    static const std::map<std::string, std::string> names = {{"KJV", "King James Version"},
                                                             {"WEB", "World English Bible"},
                                                             {"StrongsGreek", "Strong's Greek Dictionary"},
                                                             {"StrongsHebrew", "Strong's Hebrew Dictionary"}};
    auto it = names.find(work.id);
    return {it != names.end() ? it->second : work.title, module, "Public domain"};
}

// Holds what the tasks share. Its methods run on several threads at once: m_lock covers additions
// to the link index and to the report's kept list, while each WorkReport passed in belongs to a
// single task and needs no lock.
class Importer {
public:
    Importer(ImportReport& report, SwordLibrary& sword, NoteWriter& writer)
        : m_report(report), m_sword(sword), m_writer(writer) {}

    // Gives access without locking, so it is for use before the workers start.
    LinkIndex& links() { return m_links; }
    std::mutex& links_lock() { return m_lock; }

    WriteOutcome write(WorkReport& part, const std::string& relative, const std::string& content) {
        auto outcome = m_writer.write(relative, content);
        count(part.files, outcome);
        // Counts a note even when the writer kept the existing file; the outcome is told apart in
        // part.files.
        part.notes++;
        if (outcome == WriteOutcome::Kept) {
            std::lock_guard guard(m_lock);
            m_report.kept.push_back(relative);
        }
        return outcome;
    }

    void bible_book(const Work& work, const std::string& module, const BookName& book, WorkReport& part) {
        // The map groups the verses by chapter and yields the chapters in ascending order,
        // whatever order the module gives them in.
        std::map<int, std::vector<std::pair<int, VerseText>>> chapters;
        for (auto& raw : m_sword.bible_book(module, book.osis))
            chapters[raw.chapter].emplace_back(raw.verse, verse_text(raw.markup));
        const Source source = source_of(work, module);
        for (const auto& [chapter, verses] : chapters) {
            std::size_t lines =
                std::count_if(verses.begin(), verses.end(), [](const auto& v) { return !v.second.text.empty(); });
            // A chapter whose verses are all empty gets no note and is not counted. In other
            // chapters the empty verses are still handed to chapter_note but left out of the verse
            // count.
            if (lines == 0)
                continue;
            const std::string name = book.name + " " + std::to_string(chapter);
            write(part, work.folder + "/" + book.name + "/" + name + ".md",
                  chapter_note(source, work.id, book.name, chapter, verses));
            part.chapters++;
            part.verses += lines;
            // Links lead to one Bible only, so other translations add nothing to the index. That
            // also lets them run in the second phase, while other tasks read the index without a
            // lock.
            if (work.folder == LINKED_BIBLE) {
                std::lock_guard guard(m_lock);
                for (const auto& [number, verse] : verses)
                    if (!verse.text.empty())
                        m_links.add_verse(book.name, chapter, number);
            }
        }
    }

    // The Strong's numbers of a dictionary, for links to its entries before they are written.
    void strongs_numbers(const Work& work, const std::string& module) {
        // Collected in a local list first, so that the lock is not held while the module is read
        // and its keys are parsed.
        std::vector<long> numbers;
        for (const auto& raw : m_sword.dictionary(module))
            if (auto n = strongs_number(raw.key))
                numbers.push_back(*n);
        std::lock_guard guard(m_lock);
        for (long n : numbers)
            m_links.add_strongs(work.hebrew, n);
    }

    // Accepts one to six digits with blanks around them and gives nothing for other keys: "00430"
    // becomes 430, while "G25" and an empty key are skipped. The limit of six digits keeps the
    // value at 999999 or below, within reach of std::stol.
    static std::optional<long> strongs_number(const std::string& key) {
        std::string digits = text::strip(key);
        if (digits.empty() || digits.size() > 6 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::stol(digits);
    }

    // Makes one note for the whole book, not one per chapter. A book without entries, or one whose
    // note covers no chapter, leaves no file. The link index is read without a lock, so this must
    // run after the first phase.
    void commentary_book(const Work& work, const std::string& module, const BookName& book, WorkReport& part) {
        auto entries = m_sword.commentary_book(module, book.osis);
        if (entries.empty())
            return;
        auto note = commentary_note(work, source_of(work, module), book.name, entries, m_links);
        if (note.chapters == 0)
            return;
        write(part, work.folder + "/" + book.name + "/" + work.commentator + "-" + book.name + ".md", note.text);
        part.chapters += note.chapters;
        part.entries += note.entries;
    }

    void lexicon(const Work& work, const std::string& module, WorkReport& part) {
        std::vector<std::pair<long, StrongsText>> entries;
        for (const auto& raw : m_sword.dictionary(module))
            if (auto number = strongs_number(raw.key))
                entries.emplace_back(*number, strongs_text(raw.markup, work.hebrew));
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Json json = Json::object();
        // Keys are built from the parsed number, so zero padding in the module is gone: Hebrew
        // "00430" is stored as "H430".
        const std::string prefix = work.hebrew ? "H" : "G";
        for (const auto& [number, entry] : entries) {
            json[prefix + std::to_string(number)] = {
                {"lemma", entry.lemma}, {"translit", entry.translit}, {"def", entry.def}, {"kjv", entry.kjv}};
        }
        if (json.empty())
            return;
        // For a lexicon the folder field is the path of the JSON file itself, so nothing is
        // appended to it.
        write(part, work.folder, json_text::store(json) + "\n");
        // Counts the keys of the JSON, that is, distinct numbers and not the raw entries of the
        // module.
        part.entries += json.size();
        const Source source = source_of(work, module);
        long previous = -1;
        for (const auto& [number, entry] : entries) {
            if (number == previous)
                continue; // the JSON keeps the last of a repeated key; so does the note
            previous = number;
            write(part, strongs_target(work.hebrew, number) + ".md",
                  strongs_note(source, work.hebrew, number, entry, m_links));
        }
    }

    // Spreads the topics over one note per initial letter. The map puts the letters in order,
    // while the topics under a letter keep the order of the dictionary.
    void topical(const Work& work, const std::string& module, WorkReport& part) {
        std::map<std::string, std::vector<Topic>> letters;
        for (const auto& raw : m_sword.dictionary(module)) {
            Topic topic{text::collapse_ws(raw.key), topic_lines(raw.markup, &m_links)};
            std::string letter = letter_of(topic.heading);
            if (letter.empty() || topic.heading.empty())
                continue;
            letters[letter].push_back(std::move(topic));
        }
        for (const auto& [letter, topics] : letters) {
            const std::string name = work.title + " " + letter;
            write(part, work.folder + "/" + name + ".md",
                  topical_note(source_of(work, module), work.title, letter, topics));
            part.entries += topics.size();
        }
    }

private:
    ImportReport& m_report;
    SwordLibrary& m_sword;
    NoteWriter& m_writer;
    std::mutex m_lock;
    LinkIndex m_links; // filled before the notes that link are made, read-only while they are
};

// The verses of the linked Bible's chapter notes already in the library (for an import that leaves
// the Bible out): only a verse line with its block identifier can be linked to.
void index_existing_bible(const fs::path& library, LinkIndex& links) {
    // Matches a line such as "**16** For God so loved ^v16". Both numbers are captured, because a
    // line counts only when the bold number and the identifier agree.
    static const Regex anchored(R"(^\*\*(\d{1,3})\*\*\s.*\s\^v(\d{1,3})\s*$)");
    for (const auto& book : canonical_books()) {
        // 150 is the chapter count of Psalms, the longest book by chapters.
        for (int chapter = 1; chapter <= 150; ++chapter) {
            const fs::path path = library / fs::u8path(chapter_target(LINKED_BIBLE, book.name, chapter) + ".md");
            auto note = files::read_text(path);
            if (!note) {
                // A gap ends the book, except at chapter 1: a book may lack its first chapter and
                // still be indexed from chapter 2. With chapters 2 and 3 present, the search stops
                // at 4; an absent book costs two attempts.
                if (chapter > 1)
                    break;
                continue;
            }
            for (const auto& line : text::split_lines(*note))
                if (auto m = anchored.match(line); m && m->view(1) == m->view(2))
                    links.add_verse(book.name, chapter, std::stoi(m->str(1)));
        }
    }
}

// The index of the commentary series, each line linking to its series note; `series` receives those
// notes (path and text), each listing the series' book notes.
std::string commentary_index(const fs::path& library, const std::map<const Work*, std::string>& modules,
                             std::vector<std::pair<std::string, std::string>>* series = nullptr) {
    // Built from the files found in the library, not from the works of this run, so series
    // imported earlier stay listed.
    std::string out = "---\ntitle: \"Commentaries\"\nkind: index\n---\n\n# Commentaries\n";
    bool any = false;
    for (const auto& work : starter_works()) {
        if (work.kind != WorkKind::Commentary)
            continue;
        std::vector<std::string> books;
        for (const auto& book : canonical_books()) {
            // With an error code the test does not throw; a path that cannot be examined counts as
            // absent.
            std::error_code ec;
            if (fs::exists(library / fs::u8path(work.folder + "/" + book.name + "/" + work.commentator + "-" +
                                                book.name + ".md"),
                           ec))
                books.push_back(book.name);
        }
        if (books.empty())
            continue;
        if (series) {
            auto it = modules.find(&work);
            // Works outside this run have no entry in the map, and works whose module was not
            // found have an empty one. Both fall back to the first module name.
            const std::string module =
                it != modules.end() && !it->second.empty() ? it->second : work.module_names.front();
            std::vector<std::string> targets;
            for (const auto& book : books)
                targets.push_back(work.folder + "/" + book + "/" + work.commentator + "-" + book);
            series->emplace_back(work.folder + "/" + work.series + ".md",
                                 series_note(work, source_of(work, module), targets));
        }
        // One book is given by name, and all books but one already count as the whole Bible. With
        // 66 canonical books, 65 read as "the whole Bible" and 64 as "64 books".
        std::string scope = books.size() == 1                              ? books.front()
                            : books.size() >= canonical_books().size() - 1 ? "the whole Bible"
                                                                           : std::to_string(books.size()) + " books";
        auto it = modules.find(&work);
        std::string module = it != modules.end() && !it->second.empty() ? it->second : work.module_names.front();
        out += "- [[" + work.series + "]] — " + work.commentator + ", " + work.title + " (" + scope +
               "; SWORD module " + module + ")\n";
        any = true;
    }
    // Empty when no commentary file exists, which tells the caller to write no index.
    return any ? out : std::string();
}

} // namespace

// An unknown book name throws before a module is opened or a note written, whereas an unknown work
// is only reported. A failure in a task or in the index is held back until the manifest is saved,
// then thrown to the caller; in that case no report is returned.
ImportReport import_sword(const ImportOptions& options) {
    const auto started = Clock::now();
    ImportReport report;

    std::vector<const Work*> works;
    // An empty list selects all starter works. Named works keep the order given, and a repeated
    // one is taken once.
    if (options.works.empty()) {
        for (const auto& work : starter_works())
            works.push_back(&work);
    } else {
        for (const auto& name : options.works) {
            const Work* work = find_work(name);
            if (!work)
                report.unknown.push_back(name);
            else if (std::find(works.begin(), works.end(), work) == works.end())
                works.push_back(work);
        }
    }
    std::vector<const BookName*> books;
    for (const auto& book : canonical_books()) {
        // Walking the canonical list, not the request, keeps the books in canonical order and
        // drops repeats. Names are compared trimmed and without regard to case, so " john "
        // selects John.
        bool wanted = options.books.empty();
        for (const auto& name : options.books)
            wanted = wanted || text::lower(text::strip(name)) == text::lower(book.name);
        if (wanted)
            books.push_back(&book);
    }
    // The loop above passes over names that match nothing, so they are looked for separately here.
    for (const auto& name : options.books) {
        bool known = std::any_of(canonical_books().begin(), canonical_books().end(), [&](const BookName& b) {
            return text::lower(text::strip(name)) == text::lower(b.name);
        });
        if (!known)
            throw OrvantError("unknown book \"" + name +
                              "\" (books are named as in \"1 Samuel\", \"Song of Solomon\")");
    }

    SwordLibrary sword(options.sword_roots.empty() ? default_sword_roots() : options.sword_roots);
    report.corrections = sword.corrections();
    NoteWriter writer(options.library,
                      options.force ? NoteWriter::EditedNotes::Overwrite : NoteWriter::EditedNotes::Keep);
    Importer importer(report, sword, writer);

    std::vector<Task> tasks;
    std::map<const Work*, std::string> modules;
    bool bible_in_run = false;
    for (const Work* work : works) {
        WorkReport work_report;
        work_report.work = work;
        // The first module name that is installed wins, so the order of module_names is an order
        // of preference.
        for (const auto& name : work->module_names) {
            if (sword.has(name)) {
                work_report.module = name;
                break;
            }
        }
        work_report.missing = work_report.module.empty();
        modules[work] = work_report.module;
        // Tasks refer to their report by index, because the vector may move its elements as it
        // grows.
        const std::size_t index = report.works.size();
        report.works.push_back(work_report);
        // The work stays in the report, marked as missing, but gets no tasks.
        if (work_report.missing)
            continue;
        const std::string module = work_report.module;
        switch (work->kind) {
        case WorkKind::Bible:
        case WorkKind::Commentary: {
            const Phase phase = work->folder == LINKED_BIBLE ? Phase::Linked : Phase::Linking;
            // Reached only when the module was found; otherwise the verses have to come from notes
            // already in the library.
            if (phase == Phase::Linked)
                bible_in_run = true;
            for (const BookName* book : books) {
                // The module name is copied, since it is local to this pass of the loop. The
                // importer is captured by reference and outlives the tasks, because the threads
                // are joined before this function returns.
                tasks.push_back({index, book->name,
                                 [&importer, work, module, book](WorkReport& part) {
                                     if (work->kind == WorkKind::Bible)
                                         importer.bible_book(*work, module, *book, part);
                                     else
                                         importer.commentary_book(*work, module, *book, part);
                                 },
                                 phase});
            }
            break;
        }
        case WorkKind::Lexicon:
            // A lexicon takes two tasks: the first only registers its numbers, so that notes of
            // other works can link to entries not yet written, and the second writes them. The
            // first has no report and stays out of the progress totals.
            tasks.push_back({NO_WORK, work->id,
                             [&importer, work, module](WorkReport&) { importer.strongs_numbers(*work, module); },
                             Phase::Linked});
            tasks.push_back({index, work->id,
                             [&importer, work, module](WorkReport& part) { importer.lexicon(*work, module, part); }});
            break;
        case WorkKind::Topical:
            tasks.push_back({index, work->id,
                             [&importer, work, module](WorkReport& part) { importer.topical(*work, module, part); }});
            break;
        }
    }

    // Reading a module is serialised inside SwordLibrary; turning markup into notes and writing them
    // runs on all workers.
    std::vector<std::size_t> totals(report.works.size()), done(report.works.size());
    // Starting at the opposite extremes lets the first finished task of a work set both times
    // through min and max.
    std::vector<Clock::time_point> first(report.works.size(), Clock::time_point::max()),
        last(report.works.size(), Clock::time_point::min());
    // Must be complete before the workers start, because progress is reported against these
    // totals.
    for (const auto& task : tasks)
        if (task.work_index != NO_WORK)
            totals[task.work_index]++;
    if (!bible_in_run)
        index_existing_bible(options.library, importer.links());
    // Shared by the workers without a lock: it is changed only between phases, when no thread is
    // running. It points into tasks, which must not grow from here on.
    std::vector<const Task*> phase_tasks;
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::exception_ptr failure;
    auto worker = [&] {
        for (;;) {
            // Each index is handed out once, so two workers cannot take the same task.
            std::size_t i = next.fetch_add(1);
            if (i >= phase_tasks.size())
                return;
            const Task& task = *phase_tasks[i];
            // Filled without a lock. If the task throws, its counts are dropped and not merged.
            WorkReport part;
            const auto begun = Clock::now();
            try {
                task.run(part);
            } catch (...) {
                std::lock_guard guard(lock);
                // Only the first failure is kept. Moving the counter to the end stops the other
                // workers once they finish the task in hand.
                if (!failure)
                    failure = std::current_exception();
                next = phase_tasks.size();
                return;
            }
            const auto ended = Clock::now();
            if (task.work_index == NO_WORK)
                continue;
            // Held through the progress call as well, so these calls come one at a time and the
            // count of a work rises by one with each.
            std::lock_guard guard(lock);
            WorkReport& whole = report.works[task.work_index];
            merge(whole, part);
            // Tasks of a work can overlap, so its time is the span from the earliest start to the
            // latest end: 0 to 4 s and 3 to 9 s make 9 s, not 10.
            first[task.work_index] = std::min(first[task.work_index], begun);
            last[task.work_index] = std::max(last[task.work_index], ended);
            done[task.work_index]++;
            if (options.on_progress)
                options.on_progress({whole.work->id, task.item, done[task.work_index], totals[task.work_index]});
        }
    };
    // Zero jobs means one per hardware thread; hardware_concurrency may itself return 0, hence the
    // lower bound of 1.
    unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    // There are no more threads than tasks: 8 jobs for 3 tasks become 3, and with no tasks one
    // thread remains.
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(1, tasks.size())));
    for (Phase phase : {Phase::Linked, Phase::Linking}) {
        phase_tasks.clear();
        for (const auto& task : tasks)
            if (task.phase == phase)
                phase_tasks.push_back(&task);
        // The previous phase leaves the counter past the end of its list.
        next = 0;
        std::vector<std::thread> threads;
        for (unsigned j = 0; j < jobs; ++j)
            threads.emplace_back(worker);
        // Joining here separates the phases: the link index is complete and visible to the next
        // threads before a note reads it.
        for (auto& t : threads)
            t.join();
        // After a failure the link index may be incomplete, so the linking phase is not started.
        if (failure)
            break;
    }

    for (std::size_t i = 0; i < report.works.size(); ++i) {
        // A work without a finished task still has the extreme start values, which give no usable
        // span.
        if (done[i])
            report.works[i].seconds = std::chrono::duration<double>(last[i] - first[i]).count();
    }
    if (!failure &&
        std::any_of(works.begin(), works.end(), [](const Work* w) { return w->kind == WorkKind::Commentary; })) {
        // Comes after the threads are joined, because the index lists the book notes that exist on
        // disk by now.
        try {
            const std::string path = "Resources/Commentaries/Commentaries.md";
            std::vector<std::pair<std::string, std::string>> series;
            if (auto index = commentary_index(options.library, modules, &series); !index.empty()) {
                // The index goes last, behind the series notes it links to, and is written by the
                // same loop.
                series.emplace_back(path, index);
                for (const auto& [note_path, note] : series) {
                    auto outcome = writer.write(note_path, note);
                    // Counted apart from the works, as these notes belong to the import as a
                    // whole.
                    count(report.index, outcome);
                    if (outcome == WriteOutcome::Kept)
                        report.kept.push_back(note_path);
                }
            }
        } catch (...) {
            // Kept and not passed on at once, so that the manifest below is still saved.
            failure = std::current_exception();
        }
    }
    writer.save_manifest(); // what was written before a failure is still recorded
    // The workers add kept paths in whatever order they finish; sorting makes the list the same
    // from run to run.
    std::sort(report.kept.begin(), report.kept.end());
    if (failure)
        std::rethrow_exception(failure);
    report.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return report;
}

} // namespace orvant::starter_library

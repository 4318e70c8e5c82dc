/*
 * Builds a private SWORD configuration in a temporary folder and reads raw module entries through
 * it. The constructor copies each module's conf, links its data folder beside the copy, and then
 * opens one manager on the result. Book reads go from an OSIS book name to a verse key, which is
 * positioned and checked for each verse before the entry is fetched; dictionary reads walk the
 * module from its top. These reads take one lock, because they move positions inside modules that
 * all callers share.
 */
#include "starter_library/sword_source.h"

#include "core/files.h"
#include "core/settings.h"
#include "core/text.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <swmgr.h>
#include <swmodule.h>
#include <system_error>
#include <versekey.h>
#include <versificationmgr.h>

namespace orvant::starter_library {

namespace {

// Keeps a conf twice: as lines, so it can be written out again nearly unchanged, and as a key map
// for lookups.
struct ConfFile {
    std::string name;
    std::vector<std::string> lines;
    std::map<std::string, std::string> first; // first value of each key
};

// The first bracketed line with at least one character inside gives the module name; a file
// without one yields nothing.
std::optional<ConfFile> read_conf(const fs::path& path) {
    auto text = files::read_text(path);
    if (!text)
        return std::nullopt;
    ConfFile conf;
    for (auto& raw : text::split_lines(*text)) {
        std::string line = text::rstrip(raw);
        // Stored before any parsing, so the header, comments and continuation lines all reach the
        // private copy.
        conf.lines.push_back(line);
        if (conf.name.empty() && line.size() > 2 && line.front() == '[' && line.back() == ']') {
            conf.name = line.substr(1, line.size() - 2);
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos || line.starts_with('#'))
            continue;
        std::string key = text::strip(line.substr(0, eq));
        // emplace leaves an existing key alone, which is what makes the first value win. Only the
        // first '=' splits, so "About=a=b" gives the key "About" and the value "a=b".
        conf.first.emplace(key, text::strip(line.substr(eq + 1)));
    }
    if (conf.name.empty())
        return std::nullopt;
    return conf;
}

std::string value_of(const ConfFile& conf, const std::string& key, std::string fallback = "") {
    auto it = conf.first.find(key);
    return it == conf.first.end() ? fallback : it->second;
}

// The record size of a compressed verse index tells its driver: 10 bytes for zVerse (zText, zCom),
// 12 for zVerse4 (zText4, zCom4). The expected record count per testament comes from the versification.
std::optional<int> index_record_size(const fs::path& data_dir, const std::string& versification) {
    const auto* system = sword::VersificationMgr::getSystemVersificationMgr()->getVersificationSystem(
        versification.empty() ? "KJV" : versification.c_str());
    if (!system)
        return std::nullopt;
    // The expected counts run from the versification's own offsets: the Old Testament up to the
    // start of the New, and the New from there to the last verse of the last book.
    int books = system->getBookCount();
    const auto* last = system->getBook(books - 1);
    long end = system->getOffsetFromVerse(books - 1, last->getChapterMax(), last->getVerseMax(last->getChapterMax()));
    long nt_start = system->getNTStartOffset();
    const long expected[2] = {nt_start + 1, end - nt_start + 1};
    std::map<int, long> votes;
    const char* testaments[2] = {"ot", "nt"};
    for (int t = 0; t < 2; ++t) {
        for (char block : std::string("bcv")) {
            fs::path index = data_dir / (std::string(testaments[t]) + "." + block + "zv");
            std::error_code ec;
            auto size = fs::file_size(index, ec);
            if (ec || size == 0)
                continue;
            // A size votes when it divides evenly and gives a count within 4 of the expected one.
            // With 1000 records expected, a 12000-byte file gives 1200 at 10 bytes, too far off,
            // and exactly 1000 at 12, so only 12 gets a vote.
            for (int record : {10, 12}) {
                if (size % record == 0 && std::labs(static_cast<long>(size / record) - expected[t]) <= 4)
                    votes[record]++;
            }
        }
    }
    // Tests how many different record sizes got votes, not how many votes there were; three index
    // files agreeing on 10 still make a map of size 1.
    if (votes.size() != 1)
        return std::nullopt; // nothing to go by, or both fit: leave the configuration alone
    return votes.begin()->first;
}

// Switches only within the zCom pair or the zText pair, so a commentary never becomes a text. Any
// other driver name comes back unchanged, whatever the record size.
std::string fitting_driver(const std::string& driver, int record_size) {
    std::string lowered = text::lower(driver);
    if (lowered == "zcom" || lowered == "zcom4")
        return record_size == 12 ? "zCom4" : "zCom";
    if (lowered == "ztext" || lowered == "ztext4")
        return record_size == 12 ? "zText4" : "zText";
    return driver;
}

std::string trim_trailing_blank(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
        s.pop_back();
    return s;
}

} // namespace

std::vector<fs::path> default_sword_roots() {
    // The user's folders come first, and the order matters: SwordLibrary keeps the first module it
    // meets under a name.
    std::vector<fs::path> candidates = settings::user_sword_folders();
    candidates.emplace_back("/usr/share/sword");
    candidates.emplace_back("/usr/local/share/sword");
    std::vector<fs::path> roots;
    for (auto& c : candidates) {
        std::error_code ec;
        if (fs::is_directory(c / "mods.d", ec))
            roots.push_back(c);
    }
    return roots;
}

struct SwordLibrary::Impl {
    fs::path private_root;
    std::unique_ptr<sword::SWMgr> manager;
    mutable std::mutex lock; // libsword's file manager is process-wide and not thread-safe

    // Takes no lock itself, so callers must hold it. Without a manager every lookup gives null,
    // and the public methods then report an absent module.
    sword::SWModule* module(const std::string& name) const {
        return manager ? manager->getModule(name.c_str()) : nullptr;
    }
};

SwordLibrary::SwordLibrary(const std::vector<fs::path>& roots) : m_impl(std::make_unique<Impl>()) {
    std::string pattern = (fs::temp_directory_path() / "orvant-sword-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so the pattern holds the real folder name afterwards.
    // On failure private_root stays empty and there is no manager, leaving a library without
    // modules.
    if (!::mkdtemp(pattern.data()))
        return;
    m_impl->private_root = pattern;
    fs::create_directories(m_impl->private_root / "mods.d");
    fs::create_directories(m_impl->private_root / "m");

    std::set<std::string> seen;
    int serial = 0;
    for (const auto& root : roots) {
        std::error_code ec;
        std::vector<fs::path> confs;
        // A root whose mods.d cannot be opened sets ec and contributes nothing; the other roots
        // are still read.
        for (auto it = fs::directory_iterator(root / "mods.d", ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            if (it->path().extension() == ".conf")
                confs.push_back(it->path());
        }
        // Directory order is unspecified; sorting fixes which conf wins when two in one root carry
        // the same module name.
        std::sort(confs.begin(), confs.end());
        for (const auto& conf_path : confs) {
            auto conf = read_conf(conf_path);
            // The name is claimed here, before the data path is looked at, so a later conf of the
            // same name is passed over in any case.
            if (!conf || conf->name == "Globals" || !seen.insert(conf->name).second)
                continue;
            std::string data_path = value_of(*conf, "DataPath");
            if (data_path.starts_with("./"))
                data_path = data_path.substr(2);
            if (data_path.empty())
                continue;
            fs::path absolute = root / data_path;
            // A path ending in '/' names the data folder itself. Otherwise the last part is a file
            // prefix: "modules/lexdict/zld/nave/nave" links the folder "modules/lexdict/zld/nave"
            // and keeps "nave" as base, written below as "./m/7/nave" for serial 7.
            fs::path data_dir = data_path.back() == '/' ? absolute : absolute.parent_path();
            std::string base = data_path.back() == '/' ? "" : absolute.filename().string();
            // One number names both the link and the conf copy, so equal file names from different
            // roots cannot collide.
            std::string link_name = std::to_string(++serial);
            fs::create_directory_symlink(data_dir, m_impl->private_root / "m" / link_name, ec);
            if (ec)
                continue;

            std::string driver = value_of(*conf, "ModDrv");
            std::string fixed = driver;
            if (auto record = index_record_size(data_dir, value_of(*conf, "Versification")))
                fixed = fitting_driver(driver, *record);
            if (fixed != driver)
                m_corrections.push_back(conf->name + ": driver " + driver + " does not fit the index files in " +
                                        data_dir.string() + "; read as " + fixed);

            std::string out;
            bool wrote_path = false, wrote_driver = false;
            // Copies each line except DataPath and ModDrv, which are replaced at their first
            // occurrence and dropped at later ones. A commented "#DataPath=" has a different key
            // and passes through.
            for (const auto& line : conf->lines) {
                std::string key = text::strip(line.substr(0, line.find('=')));
                if (line.find('=') != std::string::npos && key == "DataPath") {
                    if (!wrote_path)
                        out += "DataPath=./m/" + link_name + "/" + base + "\n";
                    wrote_path = true;
                } else if (line.find('=') != std::string::npos && key == "ModDrv") {
                    if (!wrote_driver)
                        out += "ModDrv=" + fixed + "\n";
                    wrote_driver = true;
                } else {
                    out += line + "\n";
                }
            }
            // Has to be on disk before the manager below is built, since its constructor loads the
            // configuration at once.
            files::write_whole(m_impl->private_root / "mods.d" / (link_name + ".conf"), out);
        }
    }
    // augmentHome off: only the private copy is read, never ~/.sword's own configuration.
    m_impl->manager =
        std::make_unique<sword::SWMgr>(m_impl->private_root.string().c_str(), true, nullptr, false, false);
}

SwordLibrary::~SwordLibrary() {
    // The manager goes first, so its modules let go of their files before the folder is deleted.
    // remove_all deletes the symlinks themselves and does not follow them, so the installed
    // modules stay.
    m_impl->manager.reset();
    if (!m_impl->private_root.empty()) {
        std::error_code ec;
        fs::remove_all(m_impl->private_root, ec);
    }
}

bool SwordLibrary::has(const std::string& module) const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->module(module) != nullptr;
}

namespace {

// libsword numbers books from 1 here but indexes them from 0, hence the minus one. The name found
// must equal the requested one exactly, including case.
const sword::VersificationMgr::Book* book_of(sword::VerseKey& key, const std::string& osis_book) {
    const auto* system =
        sword::VersificationMgr::getSystemVersificationMgr()->getVersificationSystem(key.getVersificationSystem());
    if (!system)
        return nullptr;
    int number = system->getBookNumberByOSISName(osis_book.c_str());
    if (number <= 0)
        return nullptr;
    const auto* book = system->getBook(number - 1);
    if (!book || osis_book != book->getOSISName())
        return nullptr;
    return book;
}

// Both settings must precede setText: intros let chapter 0 and verse 0 stand, and without
// normalising an excess verse does not roll over (Gen 1:40 would become Gen 2:9). Reading the
// position back then rejects a reference that landed elsewhere.
bool set_verse(sword::VerseKey& key, const std::string& osis_book, int chapter, int verse) {
    key.setIntros(true);
    key.setAutoNormalize(false);
    key.setText((osis_book + " " + std::to_string(chapter) + ":" + std::to_string(verse)).c_str());
    return !key.popError() && key.getOSISBookName() == osis_book && key.getChapter() == chapter &&
           key.getVerse() == verse;
}

bool blank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A verse key of a module and the book it names; both null when the module has no verses or no such book.
struct BookKey {
    std::unique_ptr<sword::SWKey> owned;
    sword::VerseKey* key = nullptr;
    const sword::VersificationMgr::Book* book = nullptr;
};

BookKey book_key(sword::SWModule& module, const std::string& osis_book) {
    BookKey found;
    found.owned.reset(module.createKey());
    // Gives null for a module that is not keyed by verse, such as a dictionary, and the book then
    // stays null too.
    found.key = dynamic_cast<sword::VerseKey*>(found.owned.get());
    found.book = found.key ? book_of(*found.key, osis_book) : nullptr;
    return found;
}

} // namespace

int SwordLibrary::chapter_count(const std::string& module_name, const std::string& osis_book) const {
    std::lock_guard guard(m_impl->lock);
    auto* module = m_impl->module(module_name);
    if (!module)
        return 0;
    const BookKey found = book_key(*module, osis_book);
    return found.book ? found.book->getChapterMax() : 0;
}

std::vector<RawVerse> SwordLibrary::bible_book(const std::string& module_name, const std::string& osis_book) const {
    std::lock_guard guard(m_impl->lock);
    std::vector<RawVerse> verses;
    auto* module = m_impl->module(module_name);
    if (!module)
        return verses;
    const BookKey found = book_key(*module, osis_book);
    sword::VerseKey* key = found.key;
    const auto* book = found.book;
    if (!book)
        return verses;
    // Starts at 1 in both loops, so introductions are left out. Linked verses are not folded here:
    // each gets its own row with last equal to verse.
    for (int chapter = 1; chapter <= book->getChapterMax(); ++chapter) {
        for (int verse = 1; verse <= book->getVerseMax(chapter); ++verse) {
            if (!set_verse(*key, osis_book, chapter, verse))
                continue;
            module->setKey(key);
            std::string markup = module->getRawEntry();
            if (!blank(markup))
                verses.push_back({chapter, verse, verse, std::move(markup)});
        }
    }
    return verses;
}

std::vector<RawVerse> SwordLibrary::commentary_book(const std::string& module_name,
                                                    const std::string& osis_book) const {
    std::lock_guard guard(m_impl->lock);
    std::vector<RawVerse> entries;
    auto* module = m_impl->module(module_name);
    if (!module)
        return entries;
    const BookKey found = book_key(*module, osis_book);
    sword::VerseKey* key = found.key;
    const auto* book = found.book;
    if (!book)
        return entries;
    // A second key marks the verse that began the current run while the first one moves on, as
    // isLinked needs two positions to compare.
    std::unique_ptr<sword::SWKey> previous_created(module->createKey());
    auto* previous = dynamic_cast<sword::VerseKey*>(previous_created.get());

    auto read = [&](int chapter, int verse) -> std::optional<std::string> {
        if (!set_verse(*key, osis_book, chapter, verse))
            return std::nullopt;
        module->setKey(key);
        return std::string(module->getRawEntry());
    };

    if (auto intro = read(0, 0); intro && !blank(*intro))
        entries.push_back({0, 0, 0, trim_trailing_blank(*intro)});
    for (int chapter = 1; chapter <= book->getChapterMax(); ++chapter) {
        if (auto intro = read(chapter, 0); intro && !blank(*intro))
            entries.push_back({chapter, 0, 0, trim_trailing_blank(*intro)});
        // Reset for each chapter, so a run of linked verses ends with the chapter and verse 1 is
        // never folded into the introduction.
        bool have_previous = false;
        for (int verse = 1; verse <= book->getVerseMax(chapter); ++verse) {
            auto markup = read(chapter, verse);
            if (!markup)
                continue;
            // Folds only into an entry ending at the verse just before. If 3, 4 and 5 are linked,
            // verse 3 adds an entry and its last becomes 4, then 5. A blank verse adds no entry,
            // so the next verse has nothing to extend.
            if (have_previous && !entries.empty() && entries.back().chapter == chapter &&
                entries.back().last == verse - 1 && module->isLinked(previous, key)) {
                entries.back().last = verse;
                continue;
            }
            previous->copyFrom(*key);
            have_previous = true;
            if (!blank(*markup))
                entries.push_back({chapter, verse, verse, trim_trailing_blank(*markup)});
        }
    }
    return entries;
}

std::vector<RawDictEntry> SwordLibrary::dictionary(const std::string& module_name) const {
    std::lock_guard guard(m_impl->lock);
    std::vector<RawDictEntry> entries;
    auto* module = m_impl->module(module_name);
    if (!module)
        return entries;
    // Moves the module's own position, without a separate key; popError turns true once increment
    // runs past the last entry.
    for (module->setPosition(sword::TOP); !module->popError(); module->increment()) {
        std::string markup = module->getRawEntry();
        if (!blank(markup))
            entries.push_back({module->getKeyText(), std::move(markup)});
    }
    return entries;
}

} // namespace orvant::starter_library

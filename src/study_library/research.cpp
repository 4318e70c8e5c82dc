/*
 * Collects material from the Library for a scope, topic or query and joins it into one text. Each
 * path parses Bible passages from the input, looks up their chapters, and then searches the same
 * input for Strong's numbers, names and themes; whatever finds nothing adds nothing. gather and
 * inject_vault write bracketed blocks, while gather_all and gather_research write "## " sections
 * through the shared add_ helpers. The order of the appends is the order of the final text.
 * ResearchResult::used grows beside the text as a list of source labels, and research_for chooses
 * which path runs.
 */
#include "study_library/research.h"

#include "core/regex.h"
#include "core/text.h"
#include "study_library/resources.h"
#include "study_library/settings.h"
#include "study_library/walk.h"

#include <algorithm>
#include <map>

namespace orvant::study_library {

using study_library::Library;
using study_library::Passage;

namespace {

// Stands once at the head of gather's text, and only when at least one block was found.
const char* const GATHER_PREAMBLE =
    "[From the Theology vault — draw on this for depth/accuracy; cite commentators by name:]";
const char* const VAULT_RESEARCH_HEAD =
    "[VAULT RESEARCH — verse-anchored matches from the study index; use for depth and cite commentators by name]";

// The label stops at the chapter because the commentary and cross-reference look-ups are made by
// book and chapter, not by verse.
std::string chapter_of(const Passage& p) {
    return p.book + " " + std::to_string(p.chapter);
}

// Keeps the first n in the order parse_passages gives them and drops the rest without a sign, so a
// scope with five references is researched for three when n is 3.
std::vector<Passage> first_passages(std::string_view text, std::size_t n) {
    auto passages = study_library::parse_passages(text);
    if (passages.size() > n)
        passages.resize(n);
    return passages;
}

// Distinct Strong's tokens of a text in order of first appearance.
std::vector<std::string> strongs_tokens(std::string_view text) {
    // The closing word boundary refuses longer numbers whole: "G25" matches, "G12345" does not
    // yield "G1234". Spelling is kept, so "G25" and "G025" are two tokens.
    static const Regex token_re(R"(\b[GH]\d{1,4}\b)");
    std::vector<std::string> tokens;
    for (const auto& m : token_re.find_all(text)) {
        std::string t = m.str();
        if (std::find(tokens.begin(), tokens.end(), t) == tokens.end())
            tokens.push_back(std::move(t));
    }
    return tokens;
}

// The formatted entries of every Strong's token of a text, with their keys.
std::vector<std::pair<std::string, std::string>> word_studies(const Library& library, std::string_view text) {
    // One token may bring several entries, so the result can be longer than the token list. The
    // keys go along for gather's labels; add_word_study_section uses the blocks alone.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& token : strongs_tokens(text))
        for (const auto& [key, entry] : library.strongs_lookup(token))
            out.emplace_back(key, library._fmt_strongs(key, entry));
    return out;
}

// An empty needle is found in every haystack, so an empty name among the selected ones would
// choose every commentator.
bool contains_ignoring_case(std::string_view haystack, std::string_view needle) {
    return text::lower(haystack).find(text::lower(needle)) != std::string::npos;
}

// The Scripture section of the brief and the workbench; empty without the Bible text component.
std::string scripture_section(std::string_view block) {
    // Removes the bracketed instruction up to its first "]", along with the blanks after it, so
    // the header must not hold a "]" of its own before the end.
    static const Regex header_re(R"(\[Exact Scripture[^\]]*\]\s*)");
    // The marker is the opening of SCRIPTURE_HEADER in notes.h. If that wording changes, this
    // search has to change with it, or the section silently disappears. Anything before the marker
    // is dropped.
    const auto pos = block.find("[Exact Scripture");
    if (pos == std::string_view::npos)
        return {};
    return "## Scripture (KJV)\n" + text::strip(header_re.replace(block.substr(pos), ""));
}

// Appends to sections and used together, as the other add_ helpers do, so that a label appears
// only for text that was really added.
void add_crossref_sections(const Library& library, const std::vector<Passage>& passages,
                           std::vector<std::string>& sections, std::vector<std::string>& used) {
    for (const auto& p : passages) {
        const std::string refs = library.crossrefs_for(p.book, p.chapter, 6000);
        if (refs.empty())
            continue;
        sections.push_back("## Cross-references — " + chapter_of(p) + "\n" + refs);
        used.push_back("Cross-references " + chapter_of(p));
    }
}

// Says whether a commentary section carries its citation in italics under the heading: gather_all
// asks for it, gather_research does not.
enum class CitationLine { Yes, No };

void add_commentary_sections(const Library& library, const std::vector<Passage>& passages, CitationLine citations,
                             std::vector<std::string>& sections, std::vector<std::string>& used) {
    for (const auto& p : passages) {
        const auto entries = library.commentary_on(p.book, p.chapter, 14000);
        std::map<std::string, std::string, std::less<>> cites;
        // The citations are fetched per book and only when there is an entry to use them;
        // otherwise the map stays empty and the look-up below finds nothing.
        if (citations == CitationLine::Yes && !entries.empty())
            cites = library.commentary_citations(p.book);
        for (const auto& entry : entries) {
            std::string section = "## Commentary — " + entry.commentator + " on " + chapter_of(p) + "\n";
            // A commentator without a citation, or with an empty one, still gets a section, just
            // without the italic line.
            if (const auto it = cites.find(entry.commentator); it != cites.end() && !it->second.empty())
                section += "*" + it->second + "*\n";
            sections.push_back(section + entry.section);
            // This label names no chapter, unlike the one in gather, so a commentator used for two
            // passages is listed twice with the same words.
            used.push_back("Commentary: " + entry.commentator);
        }
    }
}

void add_word_study_section(const Library& library, std::string_view text, std::vector<std::string>& sections,
                            std::vector<std::string>& used) {
    std::vector<std::string> blocks;
    // word_studies returns a fresh vector, so its blocks can be moved out instead of copied.
    for (auto& [key, block] : word_studies(library, text))
        blocks.push_back(std::move(block));
    if (blocks.empty())
        return;
    // All studies share one heading and one label however many there are, whereas gather labels
    // each by its key.
    sections.push_back("## Word studies\n" + text::join(blocks, "\n\n"));
    used.push_back("Word studies");
}

void add_topical_section(const Library& library, std::string_view text, std::vector<std::string>& sections,
                         std::vector<std::string>& used) {
    if (auto topic = library.auto_topic(text)) {
        sections.push_back("## Topical (" + std::string(study_library::TOPICAL_SHORT_TITLE) + ") — " + topic->heading +
                           "\n" + topic->body);
        used.push_back("Topical: " + topic->heading);
    }
}

void add_intro_section(const Library& library, const std::vector<Passage>& passages, std::vector<std::string>& sections,
                       std::vector<std::string>& used) {
    if (passages.empty())
        return;
    // Only the first passage decides the book: for "John 3" followed by "Romans 5" the
    // introduction to John is given and none for Romans.
    const std::string& book = passages.front().book;
    const std::string intro = library.book_intro_for(book, 6000);
    if (intro.empty())
        return;
    sections.push_back("## Book introduction — " + book + "\n" + intro);
    used.push_back("Book intro: " + book);
}

void add_systematic_section(const Library& library, std::string_view text, std::vector<std::string>& sections,
                            std::vector<std::string>& used) {
    if (auto theme = library.systematic_for(text, 6000)) {
        sections.push_back("## Systematic theology — " + theme->heading + "\n" + theme->body);
        used.push_back("Systematic theology: " + theme->heading);
    }
}

} // namespace

// Builds the text in a fixed order: commentary and cross-references for each passage, then word
// studies, dictionary, topic, book introduction, systematic theology, sermons and semantic
// findings. Without a passage the chapter blocks and the introduction are left out, but the other
// look-ups still run on the scope.
ResearchResult gather(const Library& library, std::string_view scope, const std::vector<std::string>& selected,
                      bool /*voiced*/) {
    ResearchResult result;
    std::vector<std::string> blocks;
    const auto passages = first_passages(scope, 3);

    for (const auto& p : passages) {
        const auto entries = library.commentary_on(p.book, p.chapter, 9000);
        // Holds pointers into entries, which therefore must not change or go out of scope while
        // kept is in use; both live for one turn of the loop.
        std::vector<const study_library::CommentaryEntry*> kept;
        if (!selected.empty())
            for (const auto& entry : entries)
                if (std::any_of(selected.begin(), selected.end(),
                                [&](const std::string& s) { return contains_ignoring_case(entry.commentator, s); }))
                    kept.push_back(&entry);
        // Applies when nothing was selected and also when no selected name fits this chapter, so a
        // passage with commentary never goes without. The choice is made per passage: with five
        // entries and no match, the first three are taken, while the next passage may still use
        // the selected names.
        if (kept.empty())
            for (std::size_t i = 0; i < entries.size() && i < 3; ++i)
                kept.push_back(&entries[i]);
        std::map<std::string, std::string, std::less<>> cites;
        if (!kept.empty())
            cites = library.commentary_citations(p.book);
        for (const auto* entry : kept) {
            std::string block = "[COMMENTARY — " + entry->commentator + " on " + chapter_of(p) + "]\n";
            // The citation goes on its own bracketed line between the heading and the text, so
            // whoever quotes the section has its source at hand.
            if (const auto it = cites.find(entry->commentator); it != cites.end() && !it->second.empty())
                block += "[CITATION — " + it->second + "]\n";
            blocks.push_back(block + entry->section);
            result.used.push_back("Commentary: " + entry->commentator + " on " + chapter_of(p));
        }
        const std::string refs = library.crossrefs_for(p.book, p.chapter, 3000);
        if (!refs.empty()) {
            blocks.push_back("[CROSS-REFERENCES — " + chapter_of(p) + "]\n" + refs);
            result.used.push_back("Cross-references: " + chapter_of(p));
        }
    }

    for (auto& [key, block] : word_studies(library, scope)) {
        blocks.push_back(std::move(block));
        result.used.push_back("Word study: " + key);
    }

    // A name without a dictionary entry is passed over without a label.
    for (const auto& name : library._proper_nouns(scope)) {
        if (auto entry = library.dict_lookup(name)) {
            blocks.push_back("[DICTIONARY — " + entry->headword + " (" + entry->dictionary + ")]\n" + entry->body);
            result.used.push_back("Dictionary: " + entry->headword);
        }
    }

    if (auto topic = library.auto_topic(scope)) {
        blocks.push_back("[TOPICAL — " + topic->heading + "]\n" + topic->body);
        result.used.push_back("Topical: " + topic->heading);
    }

    if (!passages.empty()) {
        // As in add_intro_section, the first passage alone decides the book; here the block takes
        // the bracketed form.
        const std::string& book = passages.front().book;
        const std::string intro = library.book_intro_for(book, 2200);
        if (!intro.empty()) {
            blocks.push_back("[BOOK INTRODUCTION — " + book + "]\n" + intro);
            result.used.push_back("Book intro: " + book);
        }
    }

    if (auto theme = library.systematic_for(scope, 2000)) {
        blocks.push_back("[SYSTEMATIC THEOLOGY — " + theme->heading + "]\n" + theme->body);
        result.used.push_back("Systematic theology: " + theme->heading);
    }

    for (const auto& sermon : library.sermon_sources(scope, 2600, 2)) {
        // Author and denomination appear twice on purpose: once to identify the sermon, and once
        // as the exact words to append after a quotation. The instruction travels in the same
        // block as the excerpt, so the two cannot be separated when the blocks are joined.
        blocks.push_back("[SERMON SOURCE — \"" + sermon.title + "\" by " + sermon.author + " (" + sermon.denomination +
                         "); ABA tier " + std::to_string(sermon.tier) +
                         ". For development/illustration; if you quote it, quote VERBATIM and append (" +
                         sermon.author + ", " + sermon.denomination +
                         ") right after the quote. Do NOT imitate its style.]\n" + sermon.excerpt);
        result.used.push_back("Sermon: " + sermon.title + " (" + sermon.author + ")");
    }

    // The findings arrive as one finished text, so they need only a heading and count as a single
    // source.
    const std::string findings = library.v2_findings(scope, 3, 12.0, 3500);
    if (!findings.empty()) {
        blocks.push_back(std::string(VAULT_RESEARCH_HEAD) + "\n" + findings);
        result.used.push_back("Library research (semantic index)");
    }

    // The text begins with two line breaks so that it can be put straight after other text. With
    // no blocks it stays fully empty, preamble included, so a caller can test for emptiness.
    if (!blocks.empty())
        result.text = "\n\n" + std::string(GATHER_PREAMBLE) + "\n\n" + text::join(blocks, "\n\n");
    return result;
}

ResearchResult gather_all(const Library& library, std::string_view topic) {
    ResearchResult result;
    std::vector<std::string> sections;
    const std::string passage_text = "Passage: " + std::string(topic);
    // Kept whole and not only as a section, because the dictionary step below searches it for
    // names as well.
    const std::string block = library.scripture_block(passage_text);
    // The Scripture section comes first and adds no label to used.
    if (std::string scripture = scripture_section(block); !scripture.empty())
        sections.push_back(std::move(scripture));

    const auto passages = first_passages(topic, 3);
    add_crossref_sections(library, passages, sections, result.used);
    add_commentary_sections(library, passages, CitationLine::Yes, sections, result.used);
    add_word_study_section(library, topic, sections, result.used);

    // Entries are collected before anything is written, so the shared heading appears only when at
    // least one name was found.
    std::vector<std::string> entries;
    // Searching the Scripture block along with the topic gives entries for people and places in
    // the quoted verses, even when the topic is a bare reference.
    for (const auto& name : library._proper_nouns(std::string(topic) + block))
        if (auto entry = library.dict_lookup(name))
            entries.push_back("### " + entry->headword + " (" + entry->dictionary + ")\n" + entry->body);
    if (!entries.empty()) {
        sections.push_back("## People, places & terms\n" + text::join(entries, "\n\n"));
        result.used.push_back("Dictionary entries");
    }

    add_topical_section(library, topic, sections, result.used);
    add_intro_section(library, passages, sections, result.used);
    add_systematic_section(library, topic, sections, result.used);

    // Lists the works to consult without quoting them, and so adds no label to used.
    const auto works = library._tradition_works();
    if (!works.empty()) {
        std::string section = "## Your tradition — Baptist/Landmark doctrine to consult\n";
        // The heading already ends in a line break, so only later items bring their own: works A
        // and B give "- A", a line break and "- B".
        for (std::size_t i = 0; i < works.size(); ++i)
            section += (i ? "\n- " : "- ") + works[i];
        sections.push_back(std::move(section));
    }

    const std::string findings = library.v2_findings(topic, 4, 12.0, 6000);
    if (!findings.empty()) {
        sections.push_back("## Semantic library research (ORVANT v2 index)\n" + findings);
        result.used.push_back("Semantic library research");
    }

    result.text = text::join(sections, "\n\n");
    return result;
}

// The query's own dictionary entry leads, followed by passage material, themes, word studies and
// entries for the other names in it.
ResearchResult gather_research(const Library& library, std::string_view query, std::string_view /*kind*/) {
    ResearchResult result;
    const std::string q = text::strip(query);
    // A blank query returns before any look-up, with empty text and no labels.
    if (q.empty())
        return result;
    std::vector<std::string> sections;

    // The whole query is tried as one headword. The entry is kept because its headword later
    // decides which names to skip.
    const auto own_entry = library.dict_lookup(q);
    if (own_entry) {
        sections.push_back("## Dictionary — " + own_entry->headword + " (" + own_entry->dictionary + ")\n" +
                           own_entry->body);
        result.used.push_back("Dictionary: " + own_entry->headword);
    }

    const auto passages = first_passages(q, 3);
    // Unlike gather_all, Scripture is asked for only when the query names a passage.
    if (!passages.empty()) {
        if (std::string scripture = scripture_section(library.scripture_block("Passage: " + q)); !scripture.empty())
            sections.push_back(std::move(scripture));
        add_crossref_sections(library, passages, sections, result.used);
        add_commentary_sections(library, passages, CitationLine::No, sections, result.used);
    }

    add_topical_section(library, q, sections, result.used);
    add_intro_section(library, passages, sections, result.used);
    add_systematic_section(library, q, sections, result.used);
    add_word_study_section(library, q, sections, result.used);

    const std::string own_headword = own_entry ? text::lower(own_entry->headword) : std::string();
    for (const auto& name : library._proper_nouns(q)) {
        // A name contained in the headword already shown would repeat that entry: for the query
        // "Antioch" with the headword "ANTIOCH", the name "Antioch" is skipped. When the query has
        // no entry of its own, no ordinary name is skipped.
        if (own_headword.find(text::lower(name)) != std::string::npos)
            continue;
        if (auto entry = library.dict_lookup(name)) {
            sections.push_back("## " + entry->headword + " (" + entry->dictionary + ")\n" + entry->body);
            result.used.push_back("Dictionary: " + entry->headword);
        }
    }

    result.text = text::join(sections, "\n\n");
    return result;
}

ResearchResult research_for(const Library& library, const ResearchQuery& query, bool seam) {
    // This case is tested first, so whole_topic, selected and voiced have no effect when seam is
    // set. The call fills only the text, without source labels, and one general label is added in
    // their place when the text is not empty.
    if (seam) {
        ResearchResult result{gather(library, query.scope), {}};
        if (!result.text.empty())
            result.used.push_back("Resource Library");
        return result;
    }
    // The whole-topic path reads topic, while the last path reads scope and the chosen
    // commentators, so a caller must fill the field that its path uses.
    if (query.whole_topic)
        return gather_all(library, query.topic);
    return gather(library, query.scope, query.selected, query.voiced);
}

} // namespace orvant::study_library

namespace orvant::study_library {

// Returns the text with library material after it. The shallow form takes one passage and the
// Strong's entries; deep takes up to three passages and adds dictionary, topic and, outside
// sermons, the tradition's works. Nothing is reported about the sources used, and the commentary
// blocks carry no citation line.
std::string inject_vault(const Library& library, std::string_view text, bool deep, bool is_sermon) {
    std::vector<std::string> blocks;
    auto passages = parse_passages(text);
    // For a text naming "John 3" and then "Romans 5", the shallow form keeps John 3 alone and deep
    // keeps both.
    if (passages.size() > (deep ? 3u : 1u))
        passages.resize(deep ? 3 : 1);
    for (const auto& p : passages) {
        const std::string chapter = p.book + " " + std::to_string(p.chapter);
        for (const auto& entry : library.commentary_on(p.book, p.chapter, deep ? 9000 : 3500, deep ? 3 : 1))
            blocks.push_back("[COMMENTARY — " + entry.commentator + " on " + chapter + "]\n" + entry.section);
        const std::string refs = library.crossrefs_for(p.book, p.chapter, deep ? 3000 : 1200);
        if (!refs.empty())
            blocks.push_back("[CROSS-REFERENCES — " + chapter + "]\n" + refs);
    }
    static const Regex token_re(R"(\b[GH]\d{1,4}\b)");
    std::vector<std::string> tokens;
    // Repeated numbers are dropped and the order of first appearance kept, so a word named three
    // times brings its entries once.
    for (const auto& m : token_re.find_all(text))
        if (std::find(tokens.begin(), tokens.end(), m.str()) == tokens.end())
            tokens.push_back(m.str());
    // Runs in both forms: a Strong's number in the text is an explicit request for its entry, even
    // when no passage is named.
    for (const auto& token : tokens)
        for (const auto& [key, entry] : library.strongs_lookup(token))
            blocks.push_back(library._fmt_strongs(key, entry));
    if (deep) {
        for (const auto& name : library._proper_nouns(text))
            if (auto entry = library.dict_lookup(name))
                blocks.push_back("[DICTIONARY — " + entry->headword + " (" + entry->dictionary + ")]\n" + entry->body);
        if (auto topic = library.auto_topic(text))
            blocks.push_back("[TOPICAL — " + topic->heading + " (" + std::string(TOPICAL_TITLE) + ")]\n" + topic->body);
        // Testing is_sermon first spares the disk check for sermons. The folder must exist and the
        // list must hold something, or the heading would stand over nothing.
        if (!is_sermon && detail::is_folder(library.paths().VAULT_BAPTIST)) {
            const auto works = library._tradition_works();
            if (!works.empty()) {
                std::string block = "[ABA / BAPTIST DOCTRINE — ground doctrine in the Baptist (ABA) tradition; "
                                    "primary sources in the vault (use /vault to pull specifics):]";
                for (const auto& work : works)
                    block += "\n- " + work;
                blocks.push_back(std::move(block));
            }
        }
    }
    // With nothing found the text goes back unchanged, without the instruction that would
    // otherwise announce material.
    if (blocks.empty())
        return std::string(text);
    // The original text stays whole and in front, because the instruction after it speaks of the
    // passages "above".
    return std::string(text) +
           "\n\n[From the Theology vault — real commentary, cross-references, word studies, and background on the "
           "passage(s)/theme above. Draw on this for depth and accuracy; cite commentators by name when you use "
           "their insight:]\n\n" +
           text::join(blocks, "\n\n");
}

} // namespace orvant::study_library

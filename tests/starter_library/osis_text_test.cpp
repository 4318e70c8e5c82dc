/*
 * Feeds short pieces of module markup to the text readers and compares the plain text and separate
 * fields they return. Nothing is read from disk and no state is shared, so each test stands alone
 * and a failure points at one markup rule. The samples cover Bible verses, commentary entries,
 * Strong's dictionary entries and topical entries, with the irregular markup that the readers have
 * to tolerate.
 */
#include "starter_library/osis_text.h"

#include <gtest/gtest.h>

namespace sl = orvant::starter_library;

TEST(VerseText, KeepsOnlyTheWordsOfTheVerse) {
    // The three results are compared in each case, so an empty string means that the field must be
    // empty, not that it goes unchecked.
    struct Case {
        const char* name;
        const char* markup;
        const char* text;
        const char* superscription;
        const char* subscription;
    };
    // A title's place decides what becomes of it. Inside the x-preverse milestones it is the
    // superscription, after the chapter's end it is the subscription, and ALEPH, which has
    // neither, is dropped. Text after the book's end is dropped as well. In the case with the
    // comma, removing the first note must leave a blank before "the", while removing the second
    // must leave none before the full stop; the stray closing tag after "Christ" is ignored.
    const Case cases[] = {
        {"strongs tags, pilcrow and footnote",
         "<q marker=\"\" who=\"Jesus\">¶ <w lemma=\"strong:G1063\">For</w> <w lemma=\"strong:G2316\">God</w> so "
         "loved<note placement=\"foot\"><reference type=\"annotateRef\">3.16 </reference>or, cared</note> the "
         "world.</q>",
         "For God so loved the world.", "", ""},
        {"psalm title ahead of the verse",
         "<div type=\"x-milestone\" subType=\"x-preverse\" sID=\"pv1\"/><title canonical=\"true\" type=\"psalm\">A "
         "<w lemma=\"strong:H4210\">Psalm</w> of David.<note placement=\"foot\">a note in the title</note></title> "
         "<div type=\"x-milestone\" subType=\"x-preverse\" eID=\"pv1\"/><divineName><w>LORD</w></divineName>, how "
         "are they increased",
         "LORD, how are they increased", "A Psalm of David.", ""},
        {"acrostic letter is a heading",
         "<title canonical=\"true\" type=\"psalm\">ALEPH</title> Blessed are the undefiled",
         "Blessed are the undefiled", "", ""},
        {"subscription after the last verse and book end matter",
         "To God only wise, be glory. Amen. <chapter eID=\"Rom.16\"/> <title>Written to the Romans from "
         "Corinthus.</title> <div eID=\"b1\" osisID=\"Rom\" type=\"book\"/> <div sID=\"g\" type=\"glossary\"/> "
         "Abaddon is Hebrew for destruction.",
         "To God only wise, be glory. Amen.", "", "Written to the Romans from Corinthus."},
        {"divine name in capitals, its possessive not",
         "the priests, the <divineName><w>Lord’s</w></divineName> ministers", "the priests, the LORD’s ministers", "",
         ""},
        {"a note between a word and its comma leaves no blank",
         "Christ</w>,<note placement=\"foot\">Messiah</note><w>the</w> son<note>x</note>.", "Christ, the son.", "", ""},
        {"speaker names are not text", "<speaker>Beloved</speaker> Let him kiss me", "Let him kiss me", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = sl::verse_text(c.markup);
        EXPECT_EQ(v.text, c.text);
        EXPECT_EQ(v.superscription, c.superscription);
        EXPECT_EQ(v.subscription, c.subscription);
    }
}

TEST(VerseText, CollectsCrossReferenceTargets) {
    // The x-origin reference names the verse the note hangs on, here 12:4, and is not a target.
    // The note's text must leave neither words nor a double blank in the verse.
    auto v = sl::verse_text("Jehoash said<note type=\"crossReference\"><reference subType=\"x-origin\" "
                            "type=\"annotateRef\">12:4 </reference><reference>Exodus 30:12</reference></note> to "
                            "the priests");
    EXPECT_EQ(v.text, "Jehoash said to the priests");
    // Stops the test before the element is read if the list is empty.
    ASSERT_EQ(v.cross_references.size(), 1u);
    EXPECT_EQ(v.cross_references[0], "Exodus 30:12");
}

TEST(CommentText, SplitsIntroductionFromTheVerseEntry) {
    // What stands between the pv1 milestones comes ahead of the verse's own entry. Within it, the
    // "Chapter 1" title divides the book's introduction from the chapter's outline.
    const char* markup =
        "<div type=\"x-milestone\" subType=\"x-preverse\" sID=\"pv1\"/><title type=\"x-ms\">Romans</title> "
        "<div sID=\"a\" type=\"x-p\"/> The scope of the epistle. <div eID=\"a\" type=\"x-p\"/> "
        "<title type=\"x-s2\">Chapter 1</title> <table> <row><cell>The apostle's commission.</cell><cell>(1-7)</cell>"
        "</row> </table> <div type=\"x-milestone\" subType=\"x-preverse\" eID=\"pv1\"/><hi type=\"bold\">Verses "
        "1-7</hi> <div sID=\"b\" type=\"x-p\"/> The doctrine of <reference osisRef=\"Jas.4.15\">Jas 4:15</reference>."
        "<div eID=\"b\" type=\"x-p\"/>";
    // Drop removes the bold "Verses 1-7" label, so the body starts with the comment itself.
    auto henry = sl::comment_text(markup, sl::VerseMarker::Drop);
    // The book's introduction stands apart from the chapter's outline.
    EXPECT_EQ(henry.introduction, (std::vector<std::string>{"The scope of the epistle."}));
    // The two cells of a table row are joined by a blank into one paragraph.
    EXPECT_EQ(henry.before, (std::vector<std::string>{"The apostle's commission. (1-7)"}));
    // A reference keeps its visible words, "Jas 4:15", and not the osisRef value.
    EXPECT_EQ(henry.body, (std::vector<std::string>{"The doctrine of Jas 4:15."}));

    // An "introduction" that never closes and gives way to no chapter title is the first chapter's text.
    auto unclosed = sl::comment_text("<div type=\"x-milestone\" subType=\"x-preverse\" sID=\"p\"/><title "
                                     "type=\"x-ms\">2 Chronicles</title> <div type=\"x-milestone\" "
                                     "subType=\"x-preverse\" eID=\"p\"/> <div sID=\"i\" type=\"introduction\"/> "
                                     "<div sID=\"q\" type=\"x-p\"/> Solomon's choice of wisdom. <div eID=\"q\" "
                                     "type=\"x-p\"/>",
                                     sl::VerseMarker::Drop);
    EXPECT_TRUE(unclosed.introduction.empty());
    EXPECT_EQ(unclosed.body, (std::vector<std::string>{"Solomon's choice of wisdom."}));

    // A chapter commentary keeps its "Verse 7." paragraphs where they stand.
    auto spurgeon = sl::comment_text("<hi>Verse 7.</hi> <div sID=\"c\" type=\"x-p\"/> Text.", sl::VerseMarker::Keep);
    // With Keep the label becomes a paragraph of its own, in its original place.
    EXPECT_EQ(spurgeon.body, (std::vector<std::string>{"Verse 7.", "Text."}));
}

TEST(StrongsText, ReadsBothDictionaries) {
    // The last argument is false for the Greek dictionary and true for the Hebrew one. Of the
    // three orth elements the plain one is the lemma and the "trans" one the transliteration; the
    // "writing" one is ignored.
    auto greek = sl::strongs_text(
        "<entryFree n=\"00028\"> <orth>Ἄγαρ</orth> <orth type=\"writing\">*)/AGAR</orth> <orth rend=\"bold\" "
        "type=\"trans\">Ágar</orth> <pron rend=\"italic\">ag'-ar</pron><lb/> <def><orig>of Hebrew origin (<ref "
        "target=\"StrongsGreek:01904\">H01904</ref>);</orig><lb/> Hagar, the concubine of Abraham:--Hagar. </def>",
        false);
    EXPECT_EQ(greek.lemma, "Ἄγαρ");
    EXPECT_EQ(greek.translit, "Ágar");
    // The entry is split at ":--": what comes before is the definition, what follows is the list
    // of KJV words. The zero that pads H01904 is dropped.
    EXPECT_EQ(greek.def, "of Hebrew origin (H1904); Hagar, the concubine of Abraham");
    EXPECT_EQ(greek.kjv, "Hagar.");

    auto hebrew = sl::strongs_text(
        "<entryFree n=\"7225\"> <orth>ראשׁית</orth><lb/> <orth rend=\"bold\" type=\"trans\">rê'shîyth</orth> "
        "<pron rend=\"italic\">ray-sheeth'</pron><lb/> <def>From the same as <ref "
        "target=\"StrongsHebrew:7218\">H07218</ref>; the <hi rend=\"italic\">{first}</hi> in {place} {time} order: - "
        "{beginning} chief ({-est}) first ({-fruits} {part} {time}) principal thing.</def>",
        true);
    EXPECT_EQ(hebrew.lemma, "ראשׁית");
    EXPECT_EQ(hebrew.translit, "rê'shîyth");
    // Here the split is at ": -". Braces are removed, and a closing brace followed by another word
    // turns into a comma, so "{place} {time} order" becomes "place, time, order".
    EXPECT_EQ(hebrew.def, "From the same as H7218; the first, in place, time, order");
    // Before a closing parenthesis no comma is added: "({-est})" becomes "(-est)", while
    // "({-fruits} {part} {time})" becomes "(-fruits, part, time)".
    EXPECT_EQ(hebrew.kjv, "beginning, chief (-est) first (-fruits, part, time) principal thing.");
}

TEST(TopicLines, ListsBecomeOneParagraph) {
    // A line break starts a new entry. A list makes one entry, its items joined by single newlines
    // so that Markdown shows them as one list; the references inside keep their text.
    auto lines = sl::topic_lines("<entryFree n=\"BAAL\"> <def> <lb/>1. An idol <ref>Jud 2:13</ref> <list> "
                                 "<item>Worshiped <ref>Jud 2:10</ref></item> <item>By Israel</item> </list> "
                                 "<lb/>2. A Benjamite</def>");
    EXPECT_EQ(lines,
              (std::vector<std::string>{"1. An idol Jud 2:13", "- Worshiped Jud 2:10\n- By Israel", "2. A Benjamite"}));
}

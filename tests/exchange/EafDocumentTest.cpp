/*
 * Checks the way from one label per video frame to an EAF annotation document and back. On export,
 * frame spans in milliseconds and label lines become a document, which is encoded as XML and then
 * inspected element by element with pugixml, apart from the project's own reader. On import, small
 * XML documents put together by the helpers are decoded and mapped onto frame spans, either to a
 * list of labels or to a refusal. Spans come from a frame rate or from a video import record, and
 * must exist before labels can be converted in either direction. Refusals are recognised by a
 * fragment of the reason string that the calls fill in.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "exchange/Eaf.h"
#include "exchange/LabelAnnotations.h"

namespace {

// Keeps the slot ids unresolved, so that a test can see whether two annotations share a slot and
// not just whether their times agree.
struct CSlotRef {
    std::string start;
    std::string end;
    std::string value;
};

// The annotations of `tierId` as the XML holds them: slot ids and values.
std::vector<CSlotRef> TierRefs(const pugi::xml_node& root, const std::string& tierId) {
    std::vector<CSlotRef> refs;
    for (const pugi::xml_node tier : root.children("TIER")) {
        // The right side is a std::string, so this compares text and not pointers. A tier without
        // the attribute reads as the empty string.
        if (tier.attribute("TIER_ID").value() != tierId) {
            continue;
        }
        for (const pugi::xml_node annotation : tier.children("ANNOTATION")) {
            const pugi::xml_node a = annotation.child("ALIGNABLE_ANNOTATION");
            // pugixml answers a missing child or attribute with empty text, so an annotation of
            // another kind would show up as three empty strings instead of stopping the test.
            refs.push_back({a.attribute("TIME_SLOT_REF1").value(),
                            a.attribute("TIME_SLOT_REF2").value(),
                            a.child("ANNOTATION_VALUE").text().get()});
        }
    }
    return refs;
}

// Holds the five characters for which XML predefines entities, between two plain letters.
const std::string kTricky = "A<&\"'>b";
const std::string kUnicode = "\xC3\x89T\xC3\x89 \xE6\x89\x8B";  // "ÉTÉ 手"

TEST(EafExport, DocumentElementByElement) {
    // 30 frames per second: frames start at 0, 33, 67, 100, 133, 167; the last
    // ends at 200.
    const std::vector<std::string> lines = {kTricky, kTricky, "coar", "", kUnicode, kUnicode};
    std::vector<CFrameSpan> spans;
    std::string reason;
    ASSERT_TRUE(FrameSpansAtRate(30.0, lines.size(), spans, reason)) << reason;
    // The path has a blank and an upper-case extension: the first must come out as %20 in the URL,
    // the second must still be recognised as video/mp4.
    const CEafDocument document =
        LabelsToEaf(lines, spans, std::string("/videos/my clip.MP4"), "2024-05-01T12:00:00+00:00");
    std::string xml;
    ASSERT_TRUE(EncodeEaf(document, xml, reason)) << reason;

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(xml.data(), xml.size()));
    const pugi::xml_node root = doc.document_element();
    EXPECT_STREQ(root.name(), "ANNOTATION_DOCUMENT");
    EXPECT_STREQ(root.attribute("FORMAT").value(), "3.0");
    EXPECT_STREQ(root.attribute("VERSION").value(), "3.0");
    EXPECT_STREQ(root.attribute("DATE").value(), "2024-05-01T12:00:00+00:00");
    // Asks whether the attribute is there at all; an empty author would pass.
    EXPECT_TRUE(root.attribute("AUTHOR"));
    const pugi::xml_node header = root.child("HEADER");
    EXPECT_STREQ(header.attribute("TIME_UNITS").value(), "milliseconds");
    EXPECT_STREQ(header.child("MEDIA_DESCRIPTOR").attribute("MEDIA_URL").value(),
                 "file:///videos/my%20clip.MP4");
    EXPECT_STREQ(header.child("MEDIA_DESCRIPTOR").attribute("MIME_TYPE").value(), "video/mp4");

    // A slot at every run boundary, in time order, shared where runs meet.
    std::vector<std::pair<std::string, std::string>> slots;
    for (const pugi::xml_node slot : root.child("TIME_ORDER").children("TIME_SLOT")) {
        slots.emplace_back(slot.attribute("TIME_SLOT_ID").value(),
                           slot.attribute("TIME_VALUE").value());
    }
    // The frame starts 33 and 167 lie inside runs and get no slot. The empty run has slots at both
    // ends, 100 and 133, though no annotation covers it.
    const std::vector<std::pair<std::string, std::string>> expectedSlots = {
        {"ts1", "0"}, {"ts2", "67"}, {"ts3", "100"}, {"ts4", "133"}, {"ts5", "200"}};
    EXPECT_EQ(slots, expectedSlots);

    const std::vector<CSlotRef> gloss = TierRefs(root, "Gloss");
    // An assertion that ends the test, because the elements are indexed below.
    ASSERT_EQ(gloss.size(), 2U);
    EXPECT_EQ(gloss[0].start, "ts1");
    EXPECT_EQ(gloss[0].end, "ts2");
    EXPECT_EQ(gloss[0].value, kTricky);
    EXPECT_EQ(gloss[1].start, "ts4");
    EXPECT_EQ(gloss[1].end, "ts5");
    EXPECT_EQ(gloss[1].value, kUnicode);
    const std::vector<CSlotRef> coar = TierRefs(root, "Coarticulation");
    ASSERT_EQ(coar.size(), 1U);
    // The same ts2 that ends the first gloss: touching runs refer to one slot, not to two slots of
    // equal time.
    EXPECT_EQ(coar[0].start, "ts2");
    EXPECT_EQ(coar[0].end, "ts3");
    EXPECT_EQ(coar[0].value, "coar");

    // One linguistic type, named by both tiers; ids unique over the document.
    std::vector<std::string> types;
    for (const pugi::xml_node type : root.children("LINGUISTIC_TYPE")) {
        types.push_back(type.attribute("LINGUISTIC_TYPE_ID").value());
        EXPECT_STREQ(type.attribute("TIME_ALIGNABLE").value(), "true");
    }
    ASSERT_EQ(types.size(), 1U);
    for (const pugi::xml_node tier : root.children("TIER")) {
        EXPECT_EQ(tier.attribute("LINGUISTIC_TYPE_REF").value(), types[0]);
    }
    // Three annotations are spread over two tiers. If numbering began again in the second tier, a1
    // would be found twice and a3 not at all.
    EXPECT_EQ(root.select_nodes("//ALIGNABLE_ANNOTATION[@ANNOTATION_ID='a1']").size(), 1U);
    EXPECT_EQ(root.select_nodes("//ALIGNABLE_ANNOTATION[@ANNOTATION_ID='a3']").size(), 1U);

    // Markup characters are escaped in the text, UTF-8 passes as it is.
    EXPECT_NE(xml.find("A&lt;&amp;"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("A<&"), std::string::npos);
    EXPECT_NE(xml.find(kUnicode), std::string::npos);
    // Searching backwards from position 0 can match at the very start or nowhere, so this is a
    // prefix test: nothing may precede the declaration.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0U);

    // The project's own reader gives the same tiers back.
    CEafDocument read;
    ASSERT_TRUE(DecodeEaf(xml, read, reason)) << reason;
    ASSERT_EQ(read.tiers.size(), 2U);
    EXPECT_EQ(read.tiers[0].id, "Gloss");
    // The reader has replaced slot ids by their times, and the escaped characters are back in
    // their plain form.
    EXPECT_EQ(read.tiers[0].annotations,
              (std::vector<CEafAnnotation>{{0, 67, kTricky, true}, {133, 200, kUnicode, true}}));
    EXPECT_EQ(read.tiers[1].id, "Coarticulation");
    EXPECT_EQ(read.tiers[1].annotations, (std::vector<CEafAnnotation>{{67, 100, "coar", true}}));
    ASSERT_TRUE(read.media.has_value());
    EXPECT_EQ(read.media->url, "file:///videos/my%20clip.MP4");
}

// At 25 frames per second three frames span 0 to 120 ms. The three empty labels form one run,
// which leaves two slots, two tiers and no annotation.
TEST(EafExport, NoMediaWithoutASourceAndEmptyTiersForUnlabelledFrames) {
    std::vector<CFrameSpan> spans;
    std::string reason;
    ASSERT_TRUE(FrameSpansAtRate(25.0, 3, spans, reason));
    std::string xml;
    ASSERT_TRUE(EncodeEaf(LabelsToEaf({"", "", ""}, spans, std::nullopt, "d"), xml, reason));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(xml.data(), xml.size()));
    const pugi::xml_node root = doc.document_element();
    EXPECT_FALSE(root.child("HEADER").child("MEDIA_DESCRIPTOR"));
    EXPECT_EQ(root.select_nodes("//TIER").size(), 2U);
    EXPECT_EQ(root.select_nodes("//ANNOTATION").size(), 0U);
    EXPECT_EQ(root.select_nodes("//TIME_SLOT").size(), 2U);  // 0 and 120 ms
}

// Building the document from such a label is expected to go through; it is the encoding step that
// must return false.
TEST(EafExport, RefusesTextXmlCannotCarry) {
    struct Case {
        const char* name;
        std::string label;
    };
    // The first literal is in two parts because a hex escape takes in every hex digit after it, so
    // "\x01B" would be a single escape. Of the others, C3 announces a second byte that never
    // comes, C0 AF spells the one-byte character "/" in two bytes, ED A0 80 would decode to
    // U+D800, and E9 opens a three-byte sequence that ends at once.
    const Case cases[] = {
        {"control character", std::string("A\x01") + "B"},
        {"cut UTF-8 sequence", "\xC3"},
        {"overlong form", "\xC0\xAF"},
        {"surrogate", "\xED\xA0\x80"},
        {"not UTF-8 at all", "caf\xE9"},
    };
    for (const Case& c : cases) {
        std::vector<CFrameSpan> spans;
        std::string reason;
        ASSERT_TRUE(FrameSpansAtRate(30.0, 1, spans, reason));
        std::string xml;
        EXPECT_FALSE(EncodeEaf(LabelsToEaf({c.label}, spans, std::nullopt, "d"), xml, reason))
            << c.name;
        EXPECT_NE(reason.find("UTF-8"), std::string::npos) << c.name << ": " << reason;
    }
    // The counterpart: a tab is a control character that XML does allow, and a four-byte sequence
    // beyond U+FFFF is valid too.
    EXPECT_TRUE(IsXmlText("tab\tand \xF0\x9F\x91\x8B"));
}

// Boundaries are rounded from the exact time since the first frame, not summed from rounded
// lengths. At 30 frames per second the third frame ends at 100, where three times 33 would give
// 99. Each frame starts where the one before ends, so rounding opens no gaps.
TEST(FrameTimes, AtARateRoundedToMilliseconds) {
    struct Case {
        double fps;
        std::vector<CFrameSpan> spans;
    };
    const Case cases[] = {
        {30.0, {{0, 33}, {33, 67}, {67, 100}}},
        {29.97, {{0, 33}, {33, 67}, {67, 100}}},
        {1000.0, {{0, 1}, {1, 2}, {2, 3}}},
        {0.5, {{0, 2000}, {2000, 4000}, {4000, 6000}}},
    };
    for (const Case& c : cases) {
        std::vector<CFrameSpan> spans;
        std::string reason;
        ASSERT_TRUE(FrameSpansAtRate(c.fps, 3, spans, reason)) << c.fps;
        EXPECT_EQ(spans, c.spans) << c.fps;
    }
    // Zero and negative rates give no usable frame length. Above 1000 a frame is shorter than the
    // millisecond to which spans are rounded, so 1000.0 passes and 1000.5 does not.
    for (double bad : {0.0, -30.0, 1000.5}) {
        std::vector<CFrameSpan> spans;
        std::string reason;
        EXPECT_FALSE(FrameSpansAtRate(bad, 3, spans, reason)) << bad;
    }
}

TEST(FrameTimes, FromTheVideoImportRecord) {
    // Three kept frames, every second one of a 25 per second source. Each ends at the next one's
    // time, rounded: 80.4 becomes 80 and 160.6 becomes 161.
    const std::string record = R"({"format": "vantrel-import", "version": 1,
        "source": "/v/a.mp4", "frameRate": 25.0, "width": 8, "height": 8, "every": 2,
        "frameFiles": ["0001.jpg", "0002.jpg", "0003.jpg"],
        "frameTimesMs": [0.0, 80.4, 160.6], "segmentation": {"method": "none"},
        "complete": true})";
    std::vector<CFrameSpan> spans;
    std::string source;
    std::string reason;
    ASSERT_TRUE(
        FrameSpansFromImport(record, {"0001.jpg", "0002.jpg", "0003.jpg"}, spans, source, reason))
        << reason;
    // The last frame lasts two source frames: 160.6 + 2 × 40.
    EXPECT_EQ(spans, (std::vector<CFrameSpan>{{0, 80}, {80, 161}, {161, 241}}));
    EXPECT_EQ(source, "/v/a.mp4");

    struct Refusal {
        const char* name;
        std::string json;
        std::vector<std::string> frames;
        const char* why;
    };
    // The third and fourth rows use the good record and vary the requested names. Asking for 0002
    // before 0001 yields 80.4 followed by 0.0, which is refused because times must rise. The last
    // two records leave out fields such as "every", yet the reason expected is the list length or
    // the rate.
    const Refusal refusals[] = {
        {"not JSON", "{", {"0001.jpg"}, "cannot be read"},
        {"another record", R"({"format": "x"})", {"0001.jpg"}, "not a record"},
        {"frame not in it", record, {"0001.jpg", "0009.jpg"}, "0009.jpg is not in it"},
        {"times that go back", record, {"0002.jpg", "0001.jpg"}, "not after"},
        {"lists of two lengths",
         R"({"format": "vantrel-import", "frameRate": 25, "frameFiles": ["a.jpg"],
             "frameTimesMs": []})",
         {"a.jpg"},
         "same length"},
        {"no rate",
         R"({"format": "vantrel-import", "frameRate": 0, "frameFiles": ["a.jpg"],
             "frameTimesMs": [0]})",
         {"a.jpg"},
         "positive"},
    };
    // The spans and source filled by the good record above are passed in again; what a refusal
    // leaves in them is not checked.
    for (const Refusal& r : refusals) {
        EXPECT_FALSE(FrameSpansFromImport(r.json, r.frames, spans, source, reason)) << r.name;
        EXPECT_NE(reason.find(r.why), std::string::npos) << r.name << ": " << reason;
    }
}

// An EAF document with the given tiers' bodies.
std::string Document(const std::string& slots, const std::string& tiers) {
    // The pieces are pasted in as raw XML without escaping, so callers can pass markup and
    // malformed content alike.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ANNOTATION_DOCUMENT AUTHOR=\"\" DATE=\"x\" FORMAT=\"3.0\" VERSION=\"3.0\">"
           "<HEADER MEDIA_FILE=\"\" TIME_UNITS=\"milliseconds\"/><TIME_ORDER>" +
           slots + "</TIME_ORDER>" + tiers + "</ANNOTATION_DOCUMENT>";
}

// The type "lt" is not declared anywhere in these documents, and the reader is expected to accept
// them all the same.
std::string Tier(const std::string& id, const std::string& body) {
    return "<TIER LINGUISTIC_TYPE_REF=\"lt\" TIER_ID=\"" + id + "\">" + body + "</TIER>";
}

// The value goes in unescaped, which lets a caller write a character reference such as &#10;.
// Every annotation gets the id "x", so reading must not depend on unique ids.
std::string Alignable(const std::string& a, const std::string& b, const std::string& value) {
    return "<ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID=\"x\" TIME_SLOT_REF1=\"" + a +
           "\" TIME_SLOT_REF2=\"" + b + "\"><ANNOTATION_VALUE>" + value +
           "</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION>";
}

// Four slots 50 ms apart and one, tx, without a time. The document in the next test contains tx
// and must still be read: an untimed slot matters once an annotation refers to it.
const std::string kSlots =
    "<TIME_SLOT TIME_SLOT_ID=\"t0\" TIME_VALUE=\"0\"/>"
    "<TIME_SLOT TIME_SLOT_ID=\"t1\" TIME_VALUE=\"50\"/>"
    "<TIME_SLOT TIME_SLOT_ID=\"t2\" TIME_VALUE=\"100\"/>"
    "<TIME_SLOT TIME_SLOT_ID=\"t3\" TIME_VALUE=\"150\"/>"
    "<TIME_SLOT TIME_SLOT_ID=\"tx\"/>";

// Centres 20 and 60 lie in HELLO (0 to 100), but 60 also lies in the second tier's 50 to 100.
// Centre 100 is both the end of HELLO and the start of the blanks, and goes to the blanks: a start
// belongs to its annotation, an end does not. Centre 180 is past the last end at 150 and stays
// empty. The second tier's own text "c" is dropped in favour of the fixed label.
TEST(EafImport, EachFrameTakesTheAnnotationAtItsCentre) {
    // Frames of 40 ms: centres at 20, 60, 100, 140, 180.
    const std::string xml = Document(
        kSlots, Tier("Gloss", Alignable("t0", "t2", "HELLO") + Alignable("t2", "t3", "  ")) +
                    Tier("Co", Alignable("t1", "t2", "c")));
    CEafDocument document;
    std::string reason;
    ASSERT_TRUE(DecodeEaf(xml, document, reason)) << reason;
    std::vector<CFrameSpan> spans;
    ASSERT_TRUE(FrameSpansAtRate(25.0, 5, spans, reason));
    std::vector<std::string> lines;
    ASSERT_TRUE(EafToLabels(document, "Gloss", "Co", spans, lines, reason)) << reason;
    // Coarticulation wins where both cover; a value of blanks stays.
    EXPECT_EQ(lines, (std::vector<std::string>{"HELLO", "coar", "  ", "  ", ""}));
    // An empty name means that there is no coarticulation tier. The list still holds five labels
    // from the call before and must be replaced, not extended.
    ASSERT_TRUE(EafToLabels(document, "Gloss", "", spans, lines, reason)) << reason;
    EXPECT_EQ(lines, (std::vector<std::string>{"HELLO", "HELLO", "  ", "  ", ""}));
}

TEST(EafImport, RefusesWithTheReason) {
    struct Case {
        const char* name;
        std::string xml;
        std::string glossTier;
        std::string coarTier;
        const char* why;
    };
    const std::string gloss = Tier("Gloss", Alignable("t0", "t1", "A"));
    // In the overlap row the spans 0 to 100 and 50 to 150 share 50 to 100. In the row that ends
    // before it starts, t2 to t1 runs from 100 back to 50. The line break is a character
    // reference, so it becomes a real newline only once the XML is parsed, and a label has to fit
    // on one line.
    const Case cases[] = {
        {"not XML", "label one\nlabel two\n", "Gloss", "", "not well-formed XML"},
        {"XML of another kind", "<html><body/></html>", "Gloss", "", "not an EAF"},
        {"missing gloss tier", Document(kSlots, gloss), "Signs", "", "no tier \"Signs\""},
        {"missing coarticulation tier", Document(kSlots, gloss), "Gloss", "Coarticulation",
         "no tier \"Coarticulation\""},
        {"overlap on one tier",
         Document(kSlots, Tier("Gloss", Alignable("t0", "t2", "A") + Alignable("t1", "t3", "B"))),
         "Gloss", "", "overlap"},
        {"slot that does not exist", Document(kSlots, Tier("Gloss", Alignable("t0", "t9", "A"))),
         "Gloss", "", "\"t9\", which does not exist"},
        {"slot without a time", Document(kSlots, Tier("Gloss", Alignable("t0", "tx", "A"))),
         "Gloss", "", "without times"},
        {"reference annotation",
         Document(kSlots, Tier("Gloss",
                               "<ANNOTATION><REF_ANNOTATION ANNOTATION_ID=\"r\" "
                               "ANNOTATION_REF=\"a\"><ANNOTATION_VALUE>A"
                               "</ANNOTATION_VALUE></REF_ANNOTATION></ANNOTATION>")),
         "Gloss", "", "without times"},
        {"line break in a value", Document(kSlots, Tier("Gloss", Alignable("t0", "t1", "A&#10;B"))),
         "Gloss", "", "line break"},
        {"ends before it starts", Document(kSlots, Tier("Gloss", Alignable("t2", "t1", "A"))),
         "Gloss", "", "before it starts"},
        {"times in frames",
         "<ANNOTATION_DOCUMENT><HEADER TIME_UNITS=\"NTSC-frames\"/></ANNOTATION_DOCUMENT>", "Gloss",
         "", "not milliseconds"},
        {"one tier for both", Document(kSlots, gloss), "Gloss", "Gloss", "two tiers"},
    };
    for (const Case& c : cases) {
        CEafDocument document;
        std::string reason;
        std::vector<std::string> lines;
        std::vector<CFrameSpan> spans;
        ASSERT_TRUE(FrameSpansAtRate(30.0, 4, spans, reason));
        // A row may fail in either step. The second does not run after a failed first, so the
        // reason is that of the step that refused.
        const bool read = DecodeEaf(c.xml, document, reason) &&
                          EafToLabels(document, c.glossTier, c.coarTier, spans, lines, reason);
        EXPECT_FALSE(read) << c.name;
        EXPECT_NE(reason.find(c.why), std::string::npos) << c.name << ": " << reason;
    }
}

TEST(EafMedia, AddressesAndTypes) {
    // Slashes stay as separators, while other special characters are escaped byte by byte: the two
    // UTF-8 bytes of the accented letter give two escapes, and a literal percent sign becomes %25.
    EXPECT_EQ(FileUrl("/a b/c#d%e/\xC3\xA9.mp4"), "file:///a%20b/c%23d%25e/%C3%A9.mp4");
    EXPECT_EQ(MediaMimeType("/x/y.MOV"), "video/quicktime");
    EXPECT_EQ(MediaMimeType("/x/y.mpg"), "video/mpeg");
    // The dot belongs to the directory, so the file has no extension and gets the general video
    // type.
    EXPECT_EQ(MediaMimeType("/x.d/y"), "video/*");
}

}  // namespace

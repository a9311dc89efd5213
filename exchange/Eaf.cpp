/*
 * Converts between CEafDocument and the XML of EAF, and supplies the address and type of a media
 * file. EncodeEaf checks its input first, gathers all times into one sorted list of slots, and
 * then writes annotations that refer to those slots. DecodeEaf goes the other way: it reads the
 * slots into a map before the tiers, because annotations hold slot names in place of times. Both
 * report failure by returning false with a reason.
 */
#include "exchange/Eaf.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <pugixml.hpp>
#include <unordered_map>

namespace {

constexpr const char* kSchemaLocation = "http://www.mpi.nl/tools/elan/EAFv3.0.xsd";

// Lets pugixml save into a string. The output may arrive in several pieces, so write appends and
// the caller clears the string beforehand.
class CStringWriter : public pugi::xml_writer {
  public:
    explicit CStringWriter(std::string& out) : out(out) {}
    void write(const void* data, std::size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }

  private:
    // Refers to the caller's string, which has to outlive the writer.
    std::string& out;
};

// Slot ids count from 1 while indexes count from 0, so index 0 is "ts1".
std::string SlotId(std::size_t index) {
    return "ts" + std::to_string(index + 1);
}

// The whole text has to be a number: "-5" passes, while "+5", " 5", "1.5" and a value beyond 64
// bits fail.
bool ParseInteger(const char* text, std::int64_t& value) {
    const std::string_view view(text);
    if (view.empty()) {
        return false;
    }
    const auto result = std::from_chars(view.data(), view.data() + view.size(), value);
    return result.ec == std::errc() && result.ptr == view.data() + view.size();
}

}  // namespace

// Walks the text one character at a time, decoding UTF-8 by hand, because well-formed bytes can
// still encode a character that XML does not admit. Empty text passes.
bool IsXmlText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // This also refuses a zero byte, at which the c_str() calls in EncodeEaf would cut the
            // text short.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                return false;
            }
            if (c == 0x7F) {
                return false;
            }
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        // The high bits of the first byte give the length, and its low bits start the code point.
        // A continuation byte in this place, such as 0x80, fits none of the three patterns and is
        // refused.
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each further byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends as
            // 0x20AC, the euro sign.
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates, code points past the last and the two
        // non-characters XML excludes.
        const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        // The bytes C0 80 decode to 0, below the 0x80 that two bytes must reach, and are refused
        // as overlong. First bytes F5 to F7 pass the pattern above but lead past 0x10FFFF and stop
        // here.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
            code == 0xFFFE || code == 0xFFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

// The checks run before any XML is built, so input they refuse leaves the caller's xml as it was.
bool EncodeEaf(const CEafDocument& document, std::string& xml, std::string& reason) {
    // Boundaries get a time slot even when no annotation starts or ends there.
    std::vector<std::int64_t> times = document.boundaries;
    for (const CEafTier& tier : document.tiers) {
        for (const CEafAnnotation& annotation : tier.annotations) {
            // Equal times are allowed; both ends of such an annotation then refer to the same
            // slot.
            if (annotation.endMs < annotation.startMs) {
                reason = "an annotation of tier \"" + tier.id + "\" ends before it starts";
                return false;
            }
            if (!IsXmlText(annotation.value)) {
                reason = "the annotation \"" + annotation.value + "\" of tier \"" + tier.id +
                         "\" is not UTF-8 text that XML can hold";
                return false;
            }
            times.push_back(annotation.startMs);
            times.push_back(annotation.endMs);
        }
        if (!IsXmlText(tier.id)) {
            reason = "a tier name is not UTF-8 text that XML can hold";
            return false;
        }
    }
    for (const std::string* text : {&document.author, &document.date}) {
        if (!IsXmlText(*text)) {
            reason = "the author or date is not UTF-8 text that XML can hold";
            return false;
        }
    }
    if (document.media &&
        (!IsXmlText(document.media->url) || !IsXmlText(document.media->mimeType))) {
        reason = "the media address is not UTF-8 text that XML can hold";
        return false;
    }
    // Sorted and without duplicates, the list gives one slot per distinct time, and a time's
    // position becomes its slot number. slotOf needs this order for its binary search.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // Finds the slot of a time: with the times 0, 40 and 100, the time 40 is at index 1 and gives
    // "ts2". The search always hits, because both ends of each annotation were put into the list
    // above.
    const auto slotOf = [&](std::int64_t time) {
        return SlotId(static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), time) -
                                               times.begin()));
    };

    try {
        pugi::xml_document doc;
        // Added as a node of its own so that it carries the encoding as well as the version.
        pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "UTF-8";
        pugi::xml_node root = doc.append_child("ANNOTATION_DOCUMENT");
        root.append_attribute("AUTHOR") = document.author.c_str();
        root.append_attribute("DATE") = document.date.c_str();
        root.append_attribute("FORMAT") = "3.0";
        root.append_attribute("VERSION") = "3.0";
        root.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
        root.append_attribute("xsi:noNamespaceSchemaLocation") = kSchemaLocation;

        pugi::xml_node header = root.append_child("HEADER");
        header.append_attribute("MEDIA_FILE") = "";
        header.append_attribute("TIME_UNITS") = "milliseconds";
        if (document.media) {
            pugi::xml_node media = header.append_child("MEDIA_DESCRIPTOR");
            media.append_attribute("MEDIA_URL") = document.media->url.c_str();
            media.append_attribute("MIME_TYPE") = document.media->mimeType.c_str();
        }
        // Counted ahead because the header precedes the tiers. The ids below run from a1 without a
        // gap, so the total is also the number of the last id.
        std::size_t annotationCount = 0;
        for (const CEafTier& tier : document.tiers) {
            annotationCount += tier.annotations.size();
        }
        pugi::xml_node last = header.append_child("PROPERTY");
        last.append_attribute("NAME") = "lastUsedAnnotationId";
        last.text().set(std::to_string(annotationCount).c_str());

        pugi::xml_node order = root.append_child("TIME_ORDER");
        // Must number the slots just as slotOf does, from the same unchanged list, or annotations
        // would point at wrong times.
        for (std::size_t i = 0; i < times.size(); ++i) {
            pugi::xml_node slot = order.append_child("TIME_SLOT");
            slot.append_attribute("TIME_SLOT_ID") = SlotId(i).c_str();
            slot.append_attribute("TIME_VALUE") = std::to_string(times[i]).c_str();
        }
        // Runs on across tiers, since annotation ids have to be unique in the whole document.
        std::size_t nextId = 1;
        for (const CEafTier& tier : document.tiers) {
            pugi::xml_node node = root.append_child("TIER");
            node.append_attribute("LINGUISTIC_TYPE_REF") = tier.linguisticType.c_str();
            node.append_attribute("TIER_ID") = tier.id.c_str();
            for (const CEafAnnotation& annotation : tier.annotations) {
                pugi::xml_node alignable =
                    node.append_child("ANNOTATION").append_child("ALIGNABLE_ANNOTATION");
                alignable.append_attribute("ANNOTATION_ID") =
                    ("a" + std::to_string(nextId++)).c_str();
                // The string from slotOf is a temporary that lives to the end of the statement;
                // pugixml copies the characters, so the attribute does not depend on it.
                alignable.append_attribute("TIME_SLOT_REF1") = slotOf(annotation.startMs).c_str();
                alignable.append_attribute("TIME_SLOT_REF2") = slotOf(annotation.endMs).c_str();
                alignable.append_child("ANNOTATION_VALUE").text().set(annotation.value.c_str());
            }
        }
        for (const std::string& type : document.linguisticTypes) {
            pugi::xml_node node = root.append_child("LINGUISTIC_TYPE");
            node.append_attribute("GRAPHIC_REFERENCES") = "false";
            node.append_attribute("LINGUISTIC_TYPE_ID") = type.c_str();
            node.append_attribute("TIME_ALIGNABLE") = "true";
        }
        // Emptied this late so that the old content survives until the new document has been
        // built.
        xml.clear();
        CStringWriter writer(xml);
        // The flag stops pugixml from adding its default declaration; the declaration node
        // appended above is still written.
        doc.save(writer, "    ", pugi::format_indent | pugi::format_no_declaration,
                 pugi::encoding_utf8);
    } catch (const std::bad_alloc&) {
        reason = "not enough memory for the document";
        return false;
    }
    return true;
}

// Parses the text, then reads header, slots, tiers and types in turn. A failure before the
// document is reset leaves the caller's document alone; a later one leaves it partly filled, so
// its content counts just when true is returned.
bool DecodeEaf(std::string_view xml, CEafDocument& document, std::string& reason) {
    try {
        pugi::xml_document doc;
        // Values of only blanks are values too.
        const pugi::xml_parse_result parsed = doc.load_buffer(
            xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
            pugi::encoding_auto);
        if (!parsed) {
            reason = std::string("it is not well-formed XML (") + parsed.description() +
                     " at byte " + std::to_string(parsed.offset) + ")";
            return false;
        }
        const pugi::xml_node root = doc.document_element();
        if (std::string_view(root.name()) != "ANNOTATION_DOCUMENT") {
            reason = std::string("it is not an EAF annotation document (its root element is <") +
                     root.name() + ">)";
            return false;
        }
        // Drops what the caller's document held, so that tiers and types of an earlier read do not
        // mix with these.
        document = CEafDocument();
        // A missing attribute or element gives a null handle in pugixml, whose value is the empty
        // string, so an absent author reads as empty and is no error.
        document.author = root.attribute("AUTHOR").value();
        document.date = root.attribute("DATE").value();
        const pugi::xml_node header = root.child("HEADER");
        const pugi::xml_attribute units = header.attribute("TIME_UNITS");
        // A header without units is accepted and its times are taken as milliseconds.
        if (units && std::string_view(units.value()) != "milliseconds") {
            reason = std::string("its times are in ") + units.value() + ", not milliseconds";
            return false;
        }
        // child() returns the first match, so further media descriptors are not read.
        if (const pugi::xml_node media = header.child("MEDIA_DESCRIPTOR")) {
            document.media = CEafMedia{media.attribute("MEDIA_URL").value(),
                                       media.attribute("MIME_TYPE").value()};
        }
        // Slot id -> time; a slot without a time maps to nothing.
        std::unordered_map<std::string, std::optional<std::int64_t>> slots;
        for (const pugi::xml_node slot : root.child("TIME_ORDER").children("TIME_SLOT")) {
            const std::string id = slot.attribute("TIME_SLOT_ID").value();
            const pugi::xml_attribute value = slot.attribute("TIME_VALUE");
            std::optional<std::int64_t> time;
            // Without the attribute the slot is still recorded, with no time, so that an
            // annotation naming it is not mistaken for one naming an unknown slot.
            if (value) {
                std::int64_t parsedTime = 0;
                if (!ParseInteger(value.value(), parsedTime)) {
                    reason = "the time slot \"" + id + "\" has the time \"" + value.value() +
                             "\", not a whole number of milliseconds";
                    return false;
                }
                time = parsedTime;
            }
            // When an id occurs twice, the later slot wins.
            slots[id] = time;
        }
        for (const pugi::xml_node tierNode : root.children("TIER")) {
            CEafTier tier;
            tier.id = tierNode.attribute("TIER_ID").value();
            tier.linguisticType = tierNode.attribute("LINGUISTIC_TYPE_REF").value();
            for (const pugi::xml_node annotationNode : tierNode.children("ANNOTATION")) {
                CEafAnnotation annotation;
                const pugi::xml_node alignable = annotationNode.child("ALIGNABLE_ANNOTATION");
                // A REF_ANNOTATION has no slots of its own; its value is kept and it stays
                // unaligned. With neither element the node is null and the value is empty.
                const pugi::xml_node node =
                    alignable ? alignable : annotationNode.child("REF_ANNOTATION");
                annotation.value = node.child("ANNOTATION_VALUE").text().get();
                annotation.aligned = false;
                if (alignable) {
                    const std::string first = alignable.attribute("TIME_SLOT_REF1").value();
                    const std::string second = alignable.attribute("TIME_SLOT_REF2").value();
                    const auto a = slots.find(first);
                    const auto b = slots.find(second);
                    // An unknown slot name refuses the whole document, and the message names the
                    // first reference if both are unknown.
                    if (a == slots.end() || b == slots.end()) {
                        reason = "the annotation \"" +
                                 std::string(alignable.attribute("ANNOTATION_ID").value()) +
                                 "\" of tier \"" + tier.id + "\" names the time slot \"" +
                                 (a == slots.end() ? first : second) + "\", which does not exist";
                        return false;
                    }
                    // Both ends need a time. If one slot has none, the annotation is kept with its
                    // text but stays unaligned, and the other end's time is not stored.
                    if (a->second && b->second) {
                        annotation.startMs = *a->second;
                        annotation.endMs = *b->second;
                        annotation.aligned = true;
                    }
                }
                tier.annotations.push_back(std::move(annotation));
            }
            document.tiers.push_back(std::move(tier));
        }
        for (const pugi::xml_node type : root.children("LINGUISTIC_TYPE")) {
            document.linguisticTypes.push_back(type.attribute("LINGUISTIC_TYPE_ID").value());
        }
    } catch (const std::bad_alloc&) {
        reason = "not enough memory to read it";
        return false;
    }
    return true;
}

std::string FileUrl(const std::string& absolutePath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (char c : absolutePath) {
        // A plain char may be negative for bytes from 0x80 up, which would make the shift below
        // index outside the digit table.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
            c == '/') {
            url.push_back(c);
        } else {
            url.push_back('%');
            url.push_back(kHex[byte >> 4]);
            url.push_back(kHex[byte & 0x0F]);
        }
    }
    return url;
}

std::string MediaMimeType(const std::string& path) {
    static const std::map<std::string, std::string> kTypes = {
        {"mp4", "video/mp4"},        {"m4v", "video/mp4"},       {"mpg", "video/mpeg"},
        {"mpeg", "video/mpeg"},      {"mov", "video/quicktime"}, {"avi", "video/x-msvideo"},
        {"mkv", "video/x-matroska"}, {"webm", "video/webm"},     {"ogv", "video/ogg"},
        {"wav", "audio/x-wav"},      {"mts", "video/mp2t"},      {"ts", "video/mp2t"}};
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "/data.d/clip" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "video/*";
    }
    std::string extension = path.substr(dot + 1);
    // The table's keys are lower case, so "clip.MP4" has to be folded to "mp4" to be found.
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const auto found = kTypes.find(extension);
    return found != kTypes.end() ? found->second : "video/*";
}

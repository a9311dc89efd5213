// Annotation documents in the EAF 3.0 format of the annotation tools used for
// sign language corpora: time-aligned annotations on named tiers, times in
// milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CEafAnnotation {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string value;
    // False for an annotation whose times are not given (a reference
    // annotation, or a slot without a time); its times are then 0.
    bool aligned = true;
    bool operator==(const CEafAnnotation&) const = default;
};

struct CEafTier {
    std::string id;
    std::string linguisticType;
    std::vector<CEafAnnotation> annotations;
};

struct CEafMedia {
    std::string url;
    std::string mimeType;
};

struct CEafDocument {
    std::string author;
    // xsd:dateTime, such as "2024-05-01T12:00:00+00:00".
    std::string date;
    std::optional<CEafMedia> media;
    // Times that get a time slot even when no annotation starts or ends there.
    std::vector<std::int64_t> boundaries;
    std::vector<CEafTier> tiers;
    // Linguistic types the tiers name; each is written as time-alignable.
    std::vector<std::string> linguisticTypes;
};

// The document as UTF-8 XML: one time slot per distinct time (the
// annotations' and the boundaries'), in increasing order, shared by the
// annotations that meet there. False with the reason when a value is not
// valid UTF-8 or holds a character XML cannot carry, or an annotation ends
// before it starts.
bool EncodeEaf(const CEafDocument& document, std::string& xml, std::string& reason);

// Reads a document: its media, tiers and annotations with their times
// resolved through the time slots. False with the reason when it is not
// well-formed XML, not an annotation document, its times are not in
// milliseconds or an annotation names a time slot that does not exist.
bool DecodeEaf(std::string_view xml, CEafDocument& document, std::string& reason);

// A "file://" address of an absolute path, with the characters outside the
// unreserved set percent-encoded.
std::string FileUrl(const std::string& absolutePath);

// The MIME type of a media file by its extension; "video/*" when unknown.
std::string MediaMimeType(const std::string& path);

// True when `text` is valid UTF-8 without characters XML 1.0 cannot carry
// (control characters other than tab, line feed and carriage return).
bool IsXmlText(std::string_view text);

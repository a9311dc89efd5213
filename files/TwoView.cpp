/*
 * Merges two candidate lists block by block and finds, for each block, the candidate with the
 * lowest summed score. CTokenReader splits a byte source into tokens; ReadBlock takes one block
 * from each side and has its tokens checked. Merge then adds the right scores to the left
 * candidates by name and picks the winner. Both readers advance in step, so blocks pair by
 * position and not by header. A bad block ends the merge, but the blocks before it stay in the
 * result and are still appended to the output.
 */
#include "files/TwoView.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "files/AtomicFile.h"
#include "files/TextEscape.h"

namespace {

// Reads white-space separated tokens and counts lines for messages.
class CTokenReader {
  public:
    // Source and name are held by reference, so both must outlive the reader.
    CTokenReader(CByteSource& source, const std::string& name) : source(source), name(name) {}

    // Skips white space; true when a token follows.
    bool More() { return source.SkipSpace(line) >= 0; }
    enum class EToken { kRead, kEnd, kTooLong };
    // `token` is usable only after kRead: it is empty after kEnd, and after kTooLong it holds the
    // first 255 characters, with the rest still unread in the source.
    EToken Next(std::string& token) {
        token.clear();
        if (!More()) {
            return EToken::kEnd;
        }
        for (int c = source.Peek(); c >= 0 && !CByteSource::IsSpace(c); c = source.Peek()) {
            if (token.size() == kTwoViewMaxName) {
                return EToken::kTooLong;
            }
            token.push_back(static_cast<char>(source.Get()));
        }
        return EToken::kRead;
    }
    // "<file>, line <n>: "
    std::string Where() const { return name + ", line " + std::to_string(line) + ": "; }
    bool Failed() const { return source.Failed(); }
    int Error() const { return source.Error(); }

  private:
    CByteSource& source;
    const std::string& name;
    std::uint64_t line = 1;
};

// A decimal number as "%f" reads it, the whole token; values beyond the float
// range become infinite or zero as strtof makes them.
bool ParseScore(std::string_view token, float& value) {
    // The sign is taken off here because std::from_chars accepts no leading plus; a second sign,
    // as in "+-1", is then refused.
    bool negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        token.remove_prefix(1);
    }
    if (token.empty() || token[0] == '+' || token[0] == '-') {
        return false;
    }
    std::chars_format format = std::chars_format::general;
    // std::from_chars wants hexadecimal digits without their prefix. A bare "0x" is too short for
    // this branch: it parses as 0 up to the "x" and fails the whole-token check below.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        format = std::chars_format::hex;
        token.remove_prefix(2);
    }
    const char* first = token.data();
    const char* last = token.data() + token.size();
    float parsed = 0;
    auto [end, error] = std::from_chars(first, last, parsed, format);
    // On a range error from_chars leaves `parsed` alone and does not tell overflow from underflow,
    // so the token is read again as a double: "1e39" fits there, exceeds FLT_MAX and becomes
    // infinity, while "1e-50" narrows to 0.
    if (error == std::errc::result_out_of_range && end == last) {
        double wide = 0;
        const auto [wideEnd, wideError] = std::from_chars(first, last, wide, format);
        if (wideError == std::errc()) {
            parsed = std::fabs(wide) > FLT_MAX ? HUGE_VALF : static_cast<float>(wide);
        } else {
            // Beyond even the double range: the exponent's sign decides.
            const std::size_t mark =
                token.find_first_of(format == std::chars_format::hex ? "pP" : "eE");
            // "1e-400" has a minus after the mark and becomes 0; "1e400" has none and becomes
            // infinity.
            const bool tiny =
                mark != std::string_view::npos && mark + 1 < token.size() && token[mark + 1] == '-';
            parsed = tiny ? 0.0f : HUGE_VALF;
        }
        error = std::errc();
    }
    if (error != std::errc() || end != last) {
        return false;
    }
    value = negative ? -parsed : parsed;
    return true;
}

// A decimal integer as "%d" reads it, the whole token.
bool IsInteger(std::string_view token) {
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        token.remove_prefix(1);
    }
    if (token.empty()) {
        return false;
    }
    for (char c : token) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Reads the candidates of one block; false with `problem` set otherwise.
bool ReadCandidates(CTokenReader& in, std::vector<TwoViewCandidate>& candidates,
                    std::string& problem) {
    candidates.clear();
    std::string token;
    // Tokens are counted, not lines: after its header a block takes 4 * 112 = 448 tokens, however
    // they are spread over lines.
    for (int k = 1; k <= kTwoViewCandidates; ++k) {
        TwoViewCandidate candidate;
        const char* const fields[] = {"name", "score", "first integer", "second integer"};
        for (int field = 0; field < 4; ++field) {
            const CTokenReader::EToken got = in.Next(token);
            if (got == CTokenReader::EToken::kEnd) {
                problem = "ends after " + std::to_string(k - 1) + " of " +
                          std::to_string(kTwoViewCandidates) + " candidate lines";
                return false;
            }
            if (got == CTokenReader::EToken::kTooLong) {
                problem = "candidate " + std::to_string(k) + " has a " + fields[field] +
                          " longer than " + std::to_string(kTwoViewMaxName) + " characters";
                return false;
            }
            bool valid = true;
            if (field == 0) {
                candidate.name = token;
            } else if (field == 1) {
                valid = ParseScore(token, candidate.score);
            } else {
                valid = IsInteger(token);
            }
            if (!valid) {
                problem = "candidate " + std::to_string(k) + " has \"" + EscapeForDisplay(token) +
                          "\" as its " + fields[field] + ", which is not a " +
                          (field == 1 ? "number" : "decimal integer");
                return false;
            }
        }
        candidates.push_back(std::move(candidate));
    }
    return true;
}

// Reads one block of both files; empty, or the reason it cannot be merged.
std::string ReadBlock(CTokenReader& left, CTokenReader& right, int block, CTwoViewBlock& merged,
                      std::vector<TwoViewCandidate>& leftCandidates,
                      std::vector<TwoViewCandidate>& rightCandidates) {
    auto stop = [block](const CTokenReader& reader, const std::string& problem) {
        return reader.Where() + "block " + std::to_string(block) + " " + problem +
               "; the merge stopped before that block";
    };
    const std::string longHeader =
        "has a header longer than " + std::to_string(kTwoViewMaxName) + " characters";
    std::string problem;
    // The right header only advances the right file.
    std::string rightHeader;
    // kEnd needs no case here, since Merge calls ReadBlock only after More() found a token on both
    // sides.
    if (left.Next(merged.header) == CTokenReader::EToken::kTooLong) {
        return stop(left, longHeader);
    }
    if (right.Next(rightHeader) == CTokenReader::EToken::kTooLong) {
        return stop(right, longHeader);
    }
    if (!ReadCandidates(left, leftCandidates, problem)) {
        return stop(left, problem);
    }
    if (!ReadCandidates(right, rightCandidates, problem)) {
        return stop(right, problem);
    }
    return {};
}

CTwoViewResult Merge(CByteSource& leftSource, CByteSource& rightSource, const std::string& leftName,
                     const std::string& rightName) {
    CTwoViewResult result;
    // Set before anything is read: a merge that stops early, even at the first block, still counts
    // as merged and explains itself in `reason`.
    result.merged = true;
    CTokenReader left(leftSource, leftName);
    CTokenReader right(rightSource, rightName);
    std::vector<TwoViewCandidate> leftCandidates;
    std::vector<TwoViewCandidate> rightCandidates;
    for (int block = 1;; ++block) {
        // Blocks pair by position; the shorter file ends the merge.
        if (!left.More() || !right.More()) {
            break;
        }
        // Fresh for each block, so the score to beat starts again at kTwoViewNoScore; a sum of
        // exactly 10000000 does not win.
        CTwoViewBlock merged;
        result.reason = ReadBlock(left, right, block, merged, leftCandidates, rightCandidates);
        if (!result.reason.empty()) {
            break;
        }
        // Each match is added: a name listed twice on the right counts twice, and one listed twice
        // on the left gets the sum in both places. Left names absent on the right keep their own
        // score and can still win; names found only on the right are dropped.
        for (const TwoViewCandidate& r : rightCandidates) {
            for (TwoViewCandidate& l : leftCandidates) {
                if (l.name == r.name) {
                    l.score += r.score;
                }
            }
        }
        // Strictly lower wins, so the earliest of equal sums stays.
        for (const TwoViewCandidate& l : leftCandidates) {
            // A NaN sum compares false here and so never wins.
            if (l.score < merged.score) {
                merged.score = l.score;
                merged.winner = l.name;
            }
        }
        result.blocks.push_back(std::move(merged));
    }
    // The loop above does not tell a read error from the end of the input, so both readers are
    // asked afterwards. A reason already set is kept, and the left reader goes first.
    for (const CTokenReader* reader : {&left, &right}) {
        if (reader->Failed() && result.reason.empty()) {
            result.reason = reader->Where() + "reading failed: " + std::strerror(reader->Error());
        }
    }
    result.blocksWritten = static_cast<int>(result.blocks.size());
    return result;
}

}  // namespace

CTwoViewResult MergeTwoViews(std::string_view left, std::string_view right,
                             const std::string& leftName, const std::string& rightName) {
    CByteSource leftSource(left);
    CByteSource rightSource(right);
    return Merge(leftSource, rightSource, leftName, rightName);
}

std::string FormatTwoViewBlocks(const std::vector<CTwoViewBlock>& blocks) {
    std::string text;
    // Header "7" with winner "a" becomes "\n7\na\n"; without a winner the last line is empty but
    // still present, so the line count per block stays the same.
    for (const CTwoViewBlock& block : blocks) {
        text += '\n';
        text += block.header;
        text += '\n';
        text += block.winner;
        text += '\n';
    }
    return text;
}

CTwoViewResult CombineTwoViewFiles(const std::string& leftPath, const std::string& rightPath,
                                   const std::string& outputPath) {
    CTwoViewResult result;
    std::uint64_t size = 0;
    std::string reason;
    // Both inputs are opened before the output is touched, so a missing one leaves the output as
    // it was.
    CFilePtr leftFile = OpenForReading(leftPath, size, reason);
    if (leftFile == nullptr) {
        result.reason = "Cannot open " + leftPath + ": " + reason;
        return result;
    }
    CFilePtr rightFile = OpenForReading(rightPath, size, reason);
    if (rightFile == nullptr) {
        result.reason = "Cannot open " + rightPath + ": " + reason;
        return result;
    }
    CByteSource leftSource(leftFile.get());
    CByteSource rightSource(rightFile.get());
    result = Merge(leftSource, rightSource, leftPath, rightPath);
    if (!AppendToFile(outputPath, FormatTwoViewBlocks(result.blocks), reason)) {
        result.merged = false;
        result.blocksWritten = 0;
        result.reason = "Cannot write " + outputPath + ": " + reason;
    }
    return result;
}

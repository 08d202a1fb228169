#include "util/DocumentLimits.h"

#include "util/Failure.h"

#include <cctype>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tessaly {

namespace {

[[noreturn]] void raiseInvalidInput() { TESSALY_FAIL(cv::Error::StsParseError, FailureKind::NotADocument); }

// The shape of YAML lines that the storage layer's YAML parser can take. Once a document has
// ended, that parser skips three characters and, on a '-' that does not start "---", loops
// forever instead of failing. Documents end early in three ways, all refused up front:
// - a line indented less than the first content line (the root level) ends the root collection;
// - "---" or "..." is taken as a marker wherever it starts a line, so text after it on the same
//   line becomes a collection of its own, and a marker after the root content ends it;
// - content after a closing "...".
// Blank lines and comments may sit anywhere, directives and "---" before the content.
class YamlLines {
public:
    // Returns false at the end of a line the parser may loop on.
    bool step(char c) {
        if (c == '\n' || c == '\r') {
            const bool fits = endLine();
            indent = 0;
            inIndent = true;
            head.clear();
            length = 0;
            textAfterHead = false;
            return fits;
        }
        if (inIndent) {
            if (c == ' ') {
                ++indent;
                return true;
            }
            if (c == '\t') return true;
            inIndent = false;
        }
        if (++length <= 3)
            head += c;
        else if (c != ' ' && c != '\t')
            textAfterHead = true;
        return true;
    }
    bool finish() { return endLine(); }

private:
    bool endLine() {
        if (length == 0 || head[0] == '#') return true;
        if (head == "---" || head == "...") {
            if (textAfterHead) return false;
            if (rootIndent < 0) return true;
            ended = true;
            return head == "...";
        }
        if (head[0] == '%' && rootIndent < 0) return true;
        if (ended) return false;
        if (rootIndent < 0) rootIndent = indent;
        return indent >= rootIndent;
    }

    int rootIndent = -1;
    bool ended = false;
    int indent = 0;
    bool inIndent = true;
    std::string head;
    size_t length = 0;
    bool textAfterHead = false;
};

// Tracks an upper bound of the parser's recursion depth while the text streams past, and the
// indentation of YAML lines.
class TextScanner {
public:
    // Returns false at a NUL byte, once the bound exceeds the limit, or at a YAML line indented
    // below the root level.
    bool feed(const char* text, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            const char c = text[i];
            if (c == '\0') return false;
            if (syntax == UNKNOWN && !std::isspace(static_cast<unsigned char>(c)))
                syntax = c == '<' ? XML : c == '{' ? JSON : YAML;
            if (!yaml.step(c) && syntax == YAML) return false;
            step(c);
            if (flowDepth + tagDepth + indentColumns > MAX_DOCUMENT_NESTING) return false;
        }
        return true;
    }
    // An XML text that stops inside a tag (`<?xml version=`) sends the parser reading past the
    // end of its buffer; a well-formed one ends after its root's closing '>'.
    bool finish() { return syntax == XML ? !insideTag : yaml.finish() || syntax != YAML; }

private:
    enum Syntax { UNKNOWN, XML, JSON, YAML };

    void step(char c) {
        if (atLineStart) {
            // Every level of YAML block nesting costs at least one column of indentation or of
            // "- " prefixes, so the columns bound the depth.
            if (c == ' ' || c == '\t' || c == '-' || c == '?') {
                ++indentColumns;
            } else {
                atLineStart = false;
            }
        }
        if (c == '<') insideTag = true;
        if (c == '>') insideTag = false;
        if (c == '\n' || c == '\r') {
            atLineStart = true;
            indentColumns = 0;
        } else if (c == '[' || c == '{') {
            ++flowDepth;
        } else if (c == ']' || c == '}') {
            if (flowDepth > 0) --flowDepth;
        } else if (previous == '<') {
            if (c == '/') {
                if (tagDepth > 0) --tagDepth;
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':') {
                ++tagDepth;
            }
        } else if (c == '>' && previous == '/') {
            if (tagDepth > 0) --tagDepth;
        }
        previous = c;
    }

    Syntax syntax = UNKNOWN;
    YamlLines yaml;
    int flowDepth = 0;
    int tagDepth = 0;
    int indentColumns = 0;
    bool atLineStart = true;
    bool insideTag = false;
    char previous = '\0';
};

// Channels named by a storage format string such as "u", "3d" or "2f": the counts added up.
uint64_t channelsOf(const std::string& format) {
    uint64_t channels = 0, count = 0;
    for (char c : format) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            count = std::min<uint64_t>(count * 10 + uint64_t(c - '0'), uint64_t(1) << 32);
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            channels += count == 0 ? 1 : count;
            count = 0;
        }
    }
    return channels == 0 ? 1 : channels;
}

// a * b, held at a ceiling far above any real matrix instead of wrapping around.
uint64_t saturatingProduct(uint64_t a, uint64_t b) {
    const uint64_t ceiling = uint64_t(1) << 62;
    if (a != 0 && b > ceiling / a) return ceiling;
    return a * b;
}

// A matrix without elements may still declare a long side (rows: 2147483647, cols: 0), and every
// loop over its rows then runs that long; real empty matrices have short sides.
constexpr uint64_t LONGEST_EMPTY_SIDE = 4096;

// Raises unless the sides a matrix node declares fit the data it holds: their product (times the
// channels) may not exceed the data, and no side may be longer than the data or an empty
// matrix's side. Negative sides are left to the storage layer, which refuses them.
void checkMatrixShape(const cv::FileNode& node) {
    std::vector<int> sides;
    const cv::FileNode sizesNode = node["sizes"];
    if (!sizesNode.empty()) {
        if (!sizesNode.isSeq()) return;
        for (auto it = sizesNode.begin(); it != sizesNode.end(); ++it) sides.push_back(static_cast<int>(*it));
    } else {
        sides = {static_cast<int>(node["rows"]), static_cast<int>(node["cols"])};
    }
    std::string format;
    cv::read(node["dt"], format, std::string());
    uint64_t elements = channelsOf(format);
    for (int side : sides) {
        if (side < 0) return;
        elements = saturatingProduct(elements, uint64_t(side));
    }
    const uint64_t available = node["data"].size();
    bool fits = elements <= available;
    for (int side : sides) fits = fits && uint64_t(side) <= std::max(available, LONGEST_EMPTY_SIDE);
    if (!fits) TESSALY_FAIL(cv::Error::StsParseError, FailureKind::MatrixShorterThanDeclared);
}

}  // namespace

void checkDocumentText(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return;
    TextScanner scanner;
    std::vector<char> chunk(1 << 16);
    while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
        if (!scanner.feed(chunk.data(), size_t(in.gcount()))) raiseInvalidInput();
    }
    if (!scanner.finish()) raiseInvalidInput();
}

void readMatrixNode(const cv::FileNode& node, cv::Mat& matrix) {
    if (node.isMap()) checkMatrixShape(node);
    try {
        cv::read(node, matrix, cv::Mat());
    } catch (const cv::Exception& e) {
        // The storage layer states the broken rule as its source text (`s >= 0`, `!dt.empty()`).
        if (e.code == cv::Error::StsNoMem) throw;
        TESSALY_FAIL(cv::Error::StsParseError, FailureKind::MatrixMalformed);
    }
}

cv::Mat readDescriptorValues(const cv::FileNode& descriptor, const char* name, EmptyValues empty) {
    const cv::FileNode node = descriptor.isMap() ? descriptor[name] : cv::FileNode();
    if (node.empty())
        TESSALY_FAIL(cv::Error::StsParseError, FailureKind::DescriptorValuesMissing, {{"values", name}});
    // A sequence of numbers is no stored matrix; an empty one is merely empty.
    if (!node.isMap() && !(node.isSeq() && node.size() == 0))
        TESSALY_FAIL(cv::Error::StsParseError, FailureKind::DescriptorValuesNotMatrix, {{"values", name}});
    cv::Mat values;
    if (node.isMap()) readMatrixNode(node, values);
    if (values.empty() && empty == EmptyValues::Refused)
        TESSALY_FAIL(cv::Error::StsParseError, FailureKind::DescriptorValuesEmpty, {{"values", name}});
    return values;
}

}  // namespace tessaly

#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace tessaly {

// Deepest nesting a sequence data document may have. Real documents nest about ten levels; the
// storage layer's parsers recurse once per level and overflow the stack somewhere past ten
// thousand, so anything near this limit is hostile.
constexpr int MAX_DOCUMENT_NESTING = 1000;

// Raises CV_StsParseError "Invalid input file." unless the document at `fileName` is text the
// storage layer can parse safely: it holds no NUL byte (a run of them in an XML header crashes
// the parser), nests no deeper than MAX_DOCUMENT_NESTING (XML elements, YAML and JSON brackets,
// YAML indentation and "- " prefixes; text inside quotes counts too, which only errs on the safe
// side), and, in YAML, has one document whose lines stay at or right of its first content line,
// with nothing after its markers ("---", "...") on their lines (the parser loops forever on some
// other shapes), and, in XML, does not end inside a tag. A file that cannot be read passes, so
// that opening it reports the usual error.
void checkDocumentText(const std::string& fileName);

// Reads a matrix node like cv::read, but first raises CV_StsParseError when the node declares
// more elements (rows x cols x channels, or the product of "sizes") than its "data" holds, or a
// side longer than that data (or than 4096 for an empty matrix): the storage layer allocates the
// declared size before it compares it with the data, and loops run over every declared row.
void readMatrixNode(const cv::FileNode& node, cv::Mat& matrix);

// The values a descriptor stores under `name` inside its node. Missing values, and empty ones
// unless the kind allows them, raise an error naming the node: a descriptor of zeros would
// match everything.
enum class EmptyValues { Refused, Allowed };
cv::Mat readDescriptorValues(const cv::FileNode& descriptor, const char* name,
                             EmptyValues empty = EmptyValues::Refused);

}  // namespace tessaly

#pragma once

#include <string>

namespace tessaly {

// Whether every picture of the file's first video stream has the size and pixel format of the
// first one, read from the stream's own headers by the codec's parser, without decoding. False
// when it changes (two encodings joined into one file), when the parser cannot tell the format,
// or when the file cannot be read. A pass over the whole file: for rare decisions only.
bool pictureFormatStaysTheSame(const std::string& fileName);

}  // namespace tessaly

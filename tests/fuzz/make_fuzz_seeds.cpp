// Writes the seed corpora of the harnesses: make_fuzz_seeds OUTDIR writes OUTDIR/<harness>/...
// Seeds are real inputs of each harness's layout (FuzzBytes.h): valid documents of every kind in
// both syntaxes and their broken variants, images of every shape class, descriptor pairs, and
// distance matrices with the awkward values.

#include "FuzzBytes.h"

#include "descriptors/FrameDescriptorExtractor.h"
#include "documents/KeyFrames.h"
#include "documents/VideoSequenceData.h"

#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

using namespace tessaly;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Each object owns one harness folder under the root and writes every added input unchanged as its
// own file. Numbering starts at 0 per object, so a second Corpus for the same harness in one run
// would write over the first one's files.
class Corpus {
public:
    Corpus(const fs::path& root, const std::string& harness) : folder(root / harness) {
        fs::create_directories(folder);
    }
    void add(const Bytes& bytes) { write(bytes.data(), bytes.size()); }
    void add(const std::string& text) { write(text.data(), text.size()); }

private:
    void write(const void* data, size_t size) {
        // Post-increment names the first file seed-0, the next seed-1, and so on; binary mode
        // keeps the bytes exactly as given.
        std::ofstream out(folder / ("seed-" + std::to_string(count++)), std::ios::binary);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    fs::path folder;
    int count = 0;
};

// Binary mode returns the file's bytes with line endings untouched, so a seed holds what the save
// wrote.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bright discs of several sizes, on a colour ramp for the histogram kinds or on black, where
// the SURF detector finds them as keypoints.
cv::Mat sampleFrame(int width, int height, int shift, bool ramp = true) {
    // Starts black; the loop condition includes `ramp`, so with ramp false the colour ramp is
    // skipped entirely.
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar::all(0));
    for (int y = 0; ramp && y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(x + shift), uint8_t(y), uint8_t((x + y) / 2));
    // Three filled white discs with radii 6, 10 and 14, centred at a quarter, a half and three
    // quarters of the width plus shift / 8. For example, 160 x 96 with shift 16 puts the centres
    // at x 42, 82 and 122, y 48.
    for (int k = 0; k < 3; ++k)
        cv::circle(frame, cv::Point(width * (k + 1) / 4 + shift / 8, height / 2), 6 + 4 * k, cv::Scalar(255, 255, 255),
                   cv::FILLED);
    return frame;
}

// Key frame i uses frame number i * 25, segment i and a frame shifted by i * 16, so consecutive
// descriptors differ. Every call saves to the same scratch file and reads it back, so only the
// extension decides the syntax and each call overwrites the last.
std::string sampleDocument(int type, int keyFrames, const fs::path& scratch, const char* ext) {
    cv::Ptr<FrameDescriptorExtractor> extractor = FrameDescriptorExtractor::getExtractor(type);
    KeyFrames list(type);
    for (int i = 0; i < keyFrames; ++i)
        list.push_back(cv::makePtr<KeyFrame>(extractor->extract(sampleFrame(160, 96, i * 16, type != 6)), i * 25, i));
    VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = keyFrames * 25;
    const fs::path file = scratch / (std::string("doc") + ext);
    VideoSequenceData(list, meta, VideoSequenceData::Additional()).save(file.string());
    return readText(file);
}

// Only the first occurrence is replaced. If `from` is absent, the text comes back unchanged, so
// that seed duplicates the valid document.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Five descriptor types in both syntaxes give ten valid documents; type 6 gets two key frames, the
// others three.
void sequenceDataSeeds(const fs::path& root, const fs::path& scratch) {
    Corpus corpus(root, "sequence_data_fuzzer");
    for (int type : {1, 2, 3, 5, 6})
        for (const char* ext : {".yml", ".xml"}) corpus.add(sampleDocument(type, type == 6 ? 2 : 3, scratch, ext));

    // Each variant alters one field of the same two-key-frame type-1 YAML document: an unknown
    // type, a NaN rate, a fractional or negative frame number, wrong matrix sizes, a wrong element
    // type, and renamed keys.
    const std::string yml = sampleDocument(1, 2, scratch, ".yml");
    corpus.add(replaced(yml, "type: 1", "type: 4"));
    corpus.add(replaced(yml, "fps: 25.", "fps: .nan"));
    corpus.add(replaced(yml, "number: 25", "number: 12.6"));
    corpus.add(replaced(yml, "number: 0", "number: -1"));
    corpus.add(replaced(yml, "rows: 1", "rows: 100000"));
    corpus.add(replaced(yml, "cols: 1024", "cols: 3"));
    corpus.add(replaced(yml, "dt: u", "dt: \"3d\""));
    corpus.add(replaced(yml, " v:", " vector:"));
    corpus.add(replaced(yml, "additional", "extra"));
    // Hand-written inputs follow: an empty descriptor with negative length, a JSON document, 40
    // nested brackets, a 2 x 2 XML matrix, plain text and an empty input.
    corpus.add(std::string("%YAML:1.0\nsequence:\n  keyframes:\n    type: 5\n    data:\n      - { keyframe: "
                           "{ number: 0, segment: 0, descriptor: {} } }\n  meta: { fps: 0, length: -5 }\n"
                           "  additional: {}\n"));
    corpus.add(std::string("{\"sequence\": {\"keyframes\": {\"type\": 6, \"data\": [{\"keyframe\": {\"number\": 1, "
                           "\"segment\": 0, \"descriptor\": {\"desc\": [1, 2]}}}]}, \"meta\": {}, \"additional\": {}}}"));
    corpus.add(std::string("%YAML:1.0\nsequence:\n  keyframes: { type: 1, data: ") + std::string(40, '[') +
               std::string(40, ']') + " }\n  meta: {}\n  additional: {}\n");
    corpus.add(std::string("<?xml version=\"1.0\"?>\n<opencv_storage><sequence><keyframes><type>2</type><data>"
                           "<_><keyframe><number>3</number><segment>0</segment><descriptor><v type_id=\"opencv-matrix\">"
                           "<rows>2</rows><cols>2</cols><dt>u</dt><data>1 2 3 4</data></v></descriptor></keyframe></_>"
                           "</data></keyframes><meta><fps>30</fps></meta><additional/></sequence></opencv_storage>\n"));
    corpus.add(std::string("not a document at all"));
    corpus.add(std::string());
}

// Pixels come from one 32 x 24 three-channel frame, 2304 bytes. The harness repeats them to fill
// larger shapes and uses a prefix for smaller ones. Five kinds, ten shapes and both parameter
// modes give 100 seeds.
void extractSeeds(const fs::path& root) {
    Corpus corpus(root, "extract_fuzzer");
    Bytes pixels;
    const cv::Mat frame = sampleFrame(32, 24, 0);
    pixels.assign(frame.data, frame.data + frame.total() * frame.elemSize());
    const std::vector<fuzz::ImageShape> shapes = {
        {24, 32, 3, CV_8U, fuzz::CONTINUOUS}, {24, 32, 3, CV_8U, fuzz::VIEW_INTO_BIGGER},
        {24, 32, 1, CV_8U, fuzz::CONTINUOUS}, {24, 32, 4, CV_8U, fuzz::CONTINUOUS},
        {24, 32, 3, CV_16U, fuzz::CONTINUOUS}, {24, 32, 3, CV_32F, fuzz::CONTINUOUS},
        {2, 2, 3, CV_8U, fuzz::CONTINUOUS},   {0, 0, 3, CV_8U, fuzz::CONTINUOUS},
        {1, 48, 3, CV_8U, fuzz::CONTINUOUS},  {48, 48, 3, CV_8U, fuzz::CONTINUOUS}};
    for (uint8_t kind = 0; kind < 5; ++kind)
        for (const auto& shape : shapes)
            for (uint8_t custom : {0, 1}) {
                // Kind, parameter mode, then the 8 parameter bytes. Traced through the harness's
                // ColHist setter, they give colour space 1, 4 x 4 tiles, overlap 0.5 and bins 32,
                // 16, 16. Through QuickHist, they give downscale 4 % 7 - 2 = 2.
                Bytes seed = {kind, custom, 1, 3, 3, 2, 32, 16, 16, 4};
                const Bytes header = fuzz::encodeImageShape(shape);
                seed.insert(seed.end(), header.begin(), header.end());
                seed.insert(seed.end(), pixels.begin(), pixels.end());
                corpus.add(seed);
            }
}

// One descriptor of the distance harness: construction, kind, own bytes.
Bytes descriptorSeed(uint8_t how, uint8_t kind, const Bytes& own) {
    // The length travels as one byte, matching the harness's take(byte()). Each own vector here is
    // far below 256 bytes.
    Bytes seed = {how, kind, static_cast<uint8_t>(own.size())};
    seed.insert(seed.end(), own.begin(), own.end());
    return seed;
}

// Construction codes follow readDescriptor: 0 to 4 build from a matrix, 5 makes a placeholder, 6
// reads a document and 7 extracts from an image.
void distanceSeeds(const fs::path& root) {
    Corpus corpus(root, "distance_fuzzer");
    // rows code 0 (one row), columns code, channels code 1 (one), depth code 1 then flag 1 (bytes)
    // or flag 0 (floats), then values.
    const Bytes bytes64 = {0, 5, 1, 1, 1, 10, 200, 30, 7};
    const Bytes bytes3 = {0, 3, 1, 1, 1, 10, 200};
    const Bytes floats64 = {0, 5, 1, 1, 0, 0, 0, 128, 62};
    const Bytes floats192 = {0, 7, 1, 1, 0, 0, 0, 128, 60};
    const Bytes image = {12, 4, 1, 2, 3, 250, 9, 77};
    const std::vector<Bytes> descriptors = {
        descriptorSeed(0, 0, bytes64), descriptorSeed(1, 1, bytes3),    descriptorSeed(3, 3, floats192),
        descriptorSeed(4, 4, floats64), descriptorSeed(4, 4, {3}),      descriptorSeed(5, 0, {}),
        descriptorSeed(5, 3, {}),       descriptorSeed(5, 4, {}),       descriptorSeed(6, 0, bytes64),
        descriptorSeed(6, 3, floats192), descriptorSeed(6, 4, floats64), descriptorSeed(7, 0, image),
        descriptorSeed(7, 3, image),    descriptorSeed(7, 4, image)};
    // Every ordered pair, each descriptor also paired with itself: 14 x 14 = 196 seeds, each a
    // followed directly by b.
    for (const auto& a : descriptors)
        for (const auto& b : descriptors) {
            Bytes seed = a;
            seed.insert(seed.end(), b.begin(), b.end());
            corpus.add(seed);
        }
}

// rows - 1, cols - 1, threshold, max deviation, min length, frame numbering, values.
Bytes segmentsSeed(int rows, int cols, const std::function<uint8_t(int, int)>& value, uint8_t frameMode = 1) {
    // The first two bytes store the side minus one. Frame mode 1 makes the harness number frames
    // 0, 1, 2 and so on, since 1 % 4 != 0 and the step is 1 + 1 / 4 = 1.
    Bytes seed = {uint8_t(rows - 1), uint8_t(cols - 1), 80, 100, 120, frameMode};
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) seed.push_back(value(y, x));
    return seed;
}

void segmentsSeeds(const fs::path& root) {
    Corpus corpus(root, "segments_fuzzer");
    // Matches lie on the main diagonal, or three rows below it. In the 12 x 20 case, the matching
    // cells run from (3, 0) to (11, 8).
    const uint8_t alike = fuzz::rampCode(0.0f), unlike = fuzz::rampCode(40.0f);
    auto diagonal = [&](int y, int x) { return y == x ? alike : unlike; };
    auto shifted = [&](int y, int x) { return y == x + 3 ? alike : unlike; };
    corpus.add(segmentsSeed(10, 10, diagonal));
    corpus.add(segmentsSeed(12, 20, shifted));
    corpus.add(segmentsSeed(8, 8, [](int, int) { return fuzz::rampCode(4.0f); }));
    corpus.add(segmentsSeed(8, 8, [](int, int) { return uint8_t(3); }));  // all zero
    // Each special value appears twice: once away from a matching diagonal, and once on the
    // diagonal itself among unlike cells.
    for (uint8_t special = 0; special < fuzz::SPECIAL_FLOATS; ++special) {
        corpus.add(segmentsSeed(9, 9, [&](int y, int x) { return y == x ? alike : special; }));
        corpus.add(segmentsSeed(9, 9, [&](int y, int x) { return y == x ? special : unlike; }));
    }
    // Single-row and single-column matrices exercise the path's stop at the top row or left
    // column.
    corpus.add(segmentsSeed(1, 7, diagonal));
    corpus.add(segmentsSeed(7, 1, diagonal));
    // Mode 0 makes the harness read frame numbers as 16-bit values after the matrix values, which
    // this seed does not supply.
    corpus.add(segmentsSeed(6, 6, diagonal, 0));
}

}  // namespace

// Usage errors exit with 2 and exceptions with 1. The scratch folder is removed only when every
// corpus was written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_seeds OUTDIR\n";
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path scratch = root / "scratch";
    try {
        // The scratch folder must exist before sequenceDataSeeds, which saves its documents into
        // it.
        fs::create_directories(scratch);
        sequenceDataSeeds(root, scratch);
        extractSeeds(root);
        distanceSeeds(root);
        segmentsSeeds(root);
        fs::remove_all(scratch);
    } catch (const std::exception& e) {
        std::cerr << "make_fuzz_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

/*
 * Builds synthetic videos whose frames can be identified after lossy compression. testFrame paints
 * a scene picture from a hashed per-scene look, with a 20-cell black-and-white frame code in a
 * strip along the bottom edge. decodeFrameNumber reads that strip back from a decoded frame and
 * checks it against a fresh encoding. writeTestVideo chains frames into an MJPG AVI, tracking each
 * frame's index inside its scene. setAviFrameCount and damageFile then alter the written file in
 * place, producing containers that misstate their length or carry a corrupt stretch.
 */
#include "TestVideos.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace tessaly::test {

namespace {

// The frame number sits in a strip along the bottom edge: a white and a black marker cell, 16
// bits (most significant first) and two parity bits, each cell plain black or white. Plain
// cells several pixels wide survive JPEG and H.264 far better than any fine pattern would.
constexpr int CODE_BITS = 16;
// 20 cells in all: a white marker, a black marker, 16 data bits and 2 parity bits. testFrame
// demands a width of at least 40, so each cell is at least 2 pixels wide.
constexpr int CODE_CELLS = 2 + CODE_BITS + 2;
// 65535, the largest number the 16 data bits hold.
constexpr int MAX_FRAME_NUMBER = (1 << CODE_BITS) - 1;

struct CodeStrip {
    int top = 0;
    int height = 0;
    int cellWidth = 0;
};

// For the default 160 x 120 frame the strip is 10 rows high (120 / 12), starts at row 110, and
// each cell is 8 pixels wide (160 / 20). A width that is not a multiple of 20 leaves a few columns
// at the right that belong to no cell.
CodeStrip codeStripOf(int width, int height) {
    CodeStrip strip;
    strip.height = std::max(4, height / 12);
    strip.top = height - strip.height;
    strip.cellWidth = width / CODE_CELLS;
    return strip;
}

// Returns 1 when the low 8 bits of `byte` hold an odd number of ones, and 0 otherwise.
int parityOf(int byte) {
    int p = 0;
    for (int b = 0; b < 8; ++b) p ^= (byte >> b) & 1;
    return p;
}

// One parity bit covers the high byte and one the low byte. For frame 258 (high byte 1, low byte
// 2), both parity cells are 1.
std::array<int, CODE_CELLS> codeCells(int frameNumber) {
    std::array<int, CODE_CELLS> cells{};
    cells[0] = 1;
    cells[1] = 0;
    for (int b = 0; b < CODE_BITS; ++b) cells[2 + b] = (frameNumber >> (CODE_BITS - 1 - b)) & 1;
    cells[2 + CODE_BITS] = parityOf(frameNumber >> 8);
    cells[3 + CODE_BITS] = parityOf(frameNumber & 0xff);
    return cells;
}

// A well-mixed 32-bit hash, so that neighbouring scene ids get unrelated looks.
uint32_t mix(uint32_t x) {
    // Alternating xor-shifts and multiplications spread every input bit over the whole word.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

cv::Scalar colourFromHsv(double hue, double saturation, double value) {
    // OpenCV's 8-bit HSV keeps hue in 0..180 and saturation and value in 0..255, hence the
    // different scales. Converting a single pixel gives the BGR colour.
    cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(hue * 180.0, saturation * 255.0, value * 255.0));
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    const cv::Vec3b c = bgr.at<cv::Vec3b>(0, 0);
    return cv::Scalar(c[0], c[1], c[2]);
}

struct SceneLook {
    cv::Scalar left, right, disc, bar;
    double phase = 0.0;
    bool barVertical = false;
};

// Hues step by the golden ratio, so any two scene ids land far apart on the colour wheel;
// brightness and layout come from a hash for more variety between scenes.
SceneLook sceneLook(int scene) {
    // The hash bits are split up: bits 0–7 give the left brightness, 8–15 the right brightness, 16
    // the bar colour, 17–24 the disc phase and 25 the bar orientation.
    const uint32_t h = mix(static_cast<uint32_t>(scene) * 2654435761U + 12345U);
    const double golden = 0.6180339887498949;
    // Scene 0 gets hue 0.11 and scene 1 gets 0.728. For scene 2, 0.11 + 1.236 gives 1.346, which
    // wraps to 0.346.
    const double hue = std::fmod(0.11 + scene * golden, 1.0);
    SceneLook look;
    // The left colour is darker (value 0.35 to 0.55) and the right brighter (0.75 to 0.95), so the
    // gradient always runs dark to light from left to right.
    look.left = colourFromHsv(hue, 0.85, 0.35 + 0.2 * ((h & 0xff) / 255.0));
    look.right = colourFromHsv(std::fmod(hue + 0.33, 1.0), 0.7, 0.75 + 0.2 * (((h >> 8) & 0xff) / 255.0));
    look.disc = colourFromHsv(std::fmod(hue + 0.58, 1.0), 0.9, 0.95);
    look.bar = ((h >> 16) & 1) ? cv::Scalar(235, 235, 235) : cv::Scalar(25, 25, 25);
    look.phase = ((h >> 17) & 0xff) / 255.0 * 2.0 * CV_PI;
    look.barVertical = (h >> 25) & 1;
    return look;
}

// Fills rows 0 to pictureHeight - 1 only. The bar and disc are drawn into `picture`, a row-range
// view that shares frame's pixels, so OpenCV clips them before they can reach the code strip
// below.
void drawScene(cv::Mat& frame, int scene, int indexInScene, int pictureHeight) {
    const SceneLook look = sceneLook(scene);
    const int width = frame.cols;
    for (int x = 0; x < width; ++x) {
        // t runs from 0 at the left column to 1 at the right, blending the two scene colours
        // column by column.
        const double t = width > 1 ? double(x) / (width - 1) : 0.0;
        const cv::Scalar c = look.left * (1.0 - t) + look.right * t;
        cv::line(frame, {x, 0}, {x, pictureHeight - 1}, c);
    }
    cv::Mat picture = frame.rowRange(0, pictureHeight);
    const int side = std::min(width, pictureHeight);
    // A bar fixed per scene, and a disc that circles slowly: neighbouring frames differ a
    // little, and every frame of the scene keeps the scene's colours.
    if (look.barVertical)
        cv::rectangle(picture, cv::Rect(width / 5, 0, std::max(1, width / 10), pictureHeight), look.bar, cv::FILLED);
    else
        cv::rectangle(picture, cv::Rect(0, pictureHeight / 5, width, std::max(1, pictureHeight / 10)), look.bar,
                      cv::FILLED);
    // The disc advances 0.05 rad per frame, so a full circle takes about 126 frames. Consecutive
    // frames differ by a small shift only.
    const double angle = look.phase + indexInScene * 0.05;
    const cv::Point centre(int(std::lround(width / 2.0 + side / 4.0 * std::cos(angle))),
                           int(std::lround(pictureHeight / 2.0 + side / 4.0 * std::sin(angle))));
    cv::circle(picture, centre, std::max(1, side / 6), look.disc, cv::FILLED, cv::LINE_AA);
}

// The whole strip is set to mid grey before the cells are painted, so any columns to the right of
// the last cell are neither black nor white.
void drawCode(cv::Mat& frame, int frameNumber) {
    const CodeStrip strip = codeStripOf(frame.cols, frame.rows);
    frame.rowRange(strip.top, frame.rows).setTo(cv::Scalar(128, 128, 128));
    const std::array<int, CODE_CELLS> cells = codeCells(frameNumber);
    for (int i = 0; i < CODE_CELLS; ++i) {
        const cv::Rect cell(i * strip.cellWidth, strip.top, strip.cellWidth, strip.height);
        frame(cell).setTo(cells[i] ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 0));
    }
}

// Mean grey level of the middle of a code cell, away from edges that compression smears.
double cellLevel(const cv::Mat& grey, const CodeStrip& strip, int i) {
    // Quarter margins on each side. With 8-pixel cells in a 10-row strip, the sampled area is 4 x
    // 6 pixels (2-pixel margins).
    const int marginX = strip.cellWidth / 4;
    const int marginY = strip.height / 4;
    const cv::Rect inner(i * strip.cellWidth + marginX, strip.top + marginY,
                         std::max(1, strip.cellWidth - 2 * marginX), std::max(1, strip.height - 2 * marginY));
    return cv::mean(grey(inner))[0];
}

// Assembles four bytes starting at `at`, least significant first, as AVI headers store them. The
// caller must guarantee that four bytes exist.
uint32_t readLe32(const std::vector<char>& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Stores `v` least significant byte first, overwriting exactly four bytes.
void writeLe32(std::vector<char>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The size check comes first, so a fourcc test near the end of a truncated file reads nothing past
// it.
bool fourccAt(const std::vector<char>& bytes, size_t at, const char* code) {
    return at + 4 <= bytes.size() && std::equal(code, code + 4, bytes.begin() + at);
}

}  // namespace

// {{1, 100}, {7, 50}} yields 100 ones followed by 50 sevens. A negative count adds nothing for its
// run.
std::vector<int> sceneRuns(const std::vector<std::pair<int, int>>& runs) {
    std::vector<int> scenes;
    for (const auto& [scene, count] : runs) scenes.insert(scenes.end(), std::max(0, count), scene);
    return scenes;
}

cv::Mat testFrame(int scene, int indexInScene, int frameNumber, int width, int height) {
    // 40 equals CODE_CELLS * 2, the smallest width that gives each cell 2 pixels.
    if (width < CODE_CELLS * 2 || height < 16)
        throw std::invalid_argument("test frames need at least 40 x 16 pixels");
    if (frameNumber < 0 || frameNumber > MAX_FRAME_NUMBER)
        throw std::invalid_argument("frame number does not fit the frame code");
    // The frame is left uninitialised at allocation, but every pixel is painted afterwards: the
    // gradient covers each column down to the strip's top, and drawCode fills the strip.
    cv::Mat frame(height, width, CV_8UC3);
    const CodeStrip strip = codeStripOf(width, height);
    drawScene(frame, scene, indexInScene, strip.top);
    drawCode(frame, frameNumber);
    return frame;
}

int decodeFrameNumber(const cv::Mat& frame) {
    // The strip's geometry is recomputed from this frame's size. A frame must therefore be decoded
    // at the size it was written, or the cells are looked for in the wrong places.
    if (frame.empty() || frame.depth() != CV_8U || frame.cols < CODE_CELLS * 2 || frame.rows < 16) return -1;
    cv::Mat grey;
    if (frame.channels() == 3)
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else if (frame.channels() == 4)
        cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
    else if (frame.channels() == 1)
        grey = frame;
    else
        return -1;
    // The same codeStripOf as when writing, so cell i is sampled at the same position it was
    // painted.
    const CodeStrip strip = codeStripOf(frame.cols, frame.rows);
    std::array<int, CODE_CELLS> cells{};
    for (int i = 0; i < CODE_CELLS; ++i) {
        const double level = cellLevel(grey, strip, i);
        // A cell must be clearly dark (below 80) or clearly light (above 175). The grey margin
        // level of 128, or a smeared cell in between, makes the whole frame unreadable rather than
        // a guess.
        if (level < 80.0)
            cells[i] = 0;
        else if (level > 175.0)
            cells[i] = 1;
        else
            return -1;
    }
    int number = 0;
    for (int b = 0; b < CODE_BITS; ++b) number = (number << 1) | cells[2 + b];
    // Re-encoding the 16 bits read and comparing all 20 cells checks both markers and both parity
    // bits at once. A single flipped data bit changes one parity cell and yields -1.
    return cells == codeCells(number) ? number : -1;
}

void writeTestVideo(const std::string& path, const TestVideo& video) {
    // An empty scene list is accepted with any frame count. A non-empty list must have exactly one
    // entry per frame.
    if (video.frames < 0) throw std::invalid_argument("negative frame count");
    if (!video.scenes.empty() && static_cast<int>(video.scenes.size()) != video.frames)
        throw std::invalid_argument("scene list and frame count differ");
    // FFmpeg's MJPG encoder and AVI muxer: deterministic bytes and an exact frame count in the
    // headers. (OpenCV's built-in MJPG writer makes grey JPEGs that FFmpeg decodes wrongly.)
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), video.fps,
                           cv::Size(video.width, video.height), !video.grey);
    if (!writer.isOpened()) throw std::runtime_error("cannot write test video " + path);
    int previousScene = 0;
    int indexInScene = 0;
    for (int i = 0; i < video.frames; ++i) {
        // Without a scene list, frames 0–24 belong to scene 0, frames 25–49 to scene 1, and so on.
        const int scene = video.scenes.empty() ? i / 25 : video.scenes[i];
        // The index restarts at 0 whenever the scene changes. For scenes {1, 1, 7, 1} the indices
        // are 0, 1, 0, 0, so a scene that returns starts over with the same pictures.
        indexInScene = (i > 0 && scene == previousScene) ? indexInScene + 1 : 0;
        previousScene = scene;
        // The frame number written is the frame's position i in this video, so it can exceed 65535
        // only for videos longer than testFrame accepts.
        cv::Mat frame = testFrame(scene, indexInScene, i, video.width, video.height);
        if (video.grey) cv::cvtColor(frame, frame, cv::COLOR_BGR2GRAY);
        writer.write(frame);
    }
    // Releasing the writer completes the file before this function returns, so callers can reopen
    // or patch it at once.
    writer.release();
}

// Loads the whole file into memory, walks the RIFF chunks ahead of the movie data, patches every
// frame count found in place, and writes the file back.
void setAviFrameCount(const std::string& path, int announcedFrames) {
    if (announcedFrames < 0) throw std::invalid_argument("negative frame count");
    std::vector<char> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + path);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // An AVI begins with "RIFF", a 32-bit size and the form type "AVI ", which is 12 bytes in all.
    if (!fourccAt(bytes, 0, "RIFF") || !fourccAt(bytes, 8, "AVI ")) throw std::runtime_error(path + " is not an AVI file");

    // Walk the header chunks (descending into LIST chunks) until the movie data starts.
    bool patchedMain = false;
    bool patchedStream = false;
    // Starts at the first chunk after the 12-byte RIFF header.
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = readLe32(bytes, at + 4);
        // A LIST chunk is entered, not skipped: stepping over only its 12-byte header (id, size,
        // list type) makes its children the next chunks read. The "movi" list holds the frames and
        // ends the walk.
        if (fourccAt(bytes, at, "LIST")) {
            if (fourccAt(bytes, at + 8, "movi")) break;
            at += 12;
            continue;
        }
        const size_t data = at + 8;
        // The main header's total frame count sits 16 bytes into its data.
        if (fourccAt(bytes, at, "avih") && data + 20 <= bytes.size()) {
            writeLe32(bytes, data + 16, static_cast<uint32_t>(announcedFrames));  // dwTotalFrames
            patchedMain = true;
        } else if (fourccAt(bytes, at, "strh") && data + 36 <= bytes.size() && fourccAt(bytes, data, "vids") &&
                   !patchedStream) {
            writeLe32(bytes, data + 32, static_cast<uint32_t>(announcedFrames));  // dwLength
            patchedStream = true;
        } else if (fourccAt(bytes, at, "dmlh") && data + 4 <= bytes.size()) {
            writeLe32(bytes, data, static_cast<uint32_t>(announcedFrames));  // OpenDML total frames
        }
        // Chunk data is padded to an even length. A chunk of size 7 is followed by the next one 8
        // bytes after its data begins.
        at = data + size + (size & 1);
    }
    // Both counts must have been found. Otherwise the function throws before writing, and the file
    // stays as it was.
    if (!patchedMain || !patchedStream) throw std::runtime_error(path + " has no AVI frame count to patch");

    // The file is truncated and rewritten whole. Only the patched header bytes differ from what
    // was read.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// The same seed always yields the same garbage, so a damaged file is reproducible between runs.
// Each byte is the low 8 bits of one mt19937 draw.
void damageFile(const std::string& path, double fraction, int bytes, unsigned seed) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path + " to damage it");
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    std::mt19937 random(seed);
    std::string garbage(static_cast<std::size_t>(bytes), '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    // The offset is the file size times `fraction`, truncated. For a 10000-byte file and fraction
    // 0.5, the write begins at byte 5000.
    file.seekp(static_cast<std::streamoff>(double(size) * fraction));
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

}  // namespace tessaly::test

#include "documents/VideoSequenceData.h"

#include "util/AtomicFile.h"
#include "util/DocumentLimits.h"
#include "video/InputFiles.h"
#include "util/Failure.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include <sys/stat.h>

namespace tessaly {

const char* const NODE_SEQUENCE = "sequence";
const char* const NODE_KEYFRAMES = "keyframes";
const char* const NODE_META = "meta";
const char* const NODE_ADDITIONAL = "additional";

namespace {

[[noreturn]] void raiseInvalidInput() { TESSALY_FAIL(cv::Error::StsParseError, FailureKind::NotADocument); }

bool endsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string numberText(double value) {
    if (std::isnan(value)) return "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool isEmptyFile(const std::string& fileName) {
    struct stat info;
    return ::stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

}  // namespace

// ---- Additional ----

VideoSequenceData::Additional::~Additional() = default;

void VideoSequenceData::Additional::read(const cv::FileNode&) {}

void VideoSequenceData::Additional::write(cv::FileStorage&) const {}

// ---- VideoSequenceData ----

VideoSequenceData::VideoSequenceData(const std::string& fileName) : readOk(false) {
    refuseUnreadableInput(fileName);
    // An empty document has no root key, like a file that cannot be opened.
    if (isEmptyFile(fileName)) raiseInvalidInput();
    // Binary junk and deep nesting crash the storage layer's parsers instead of failing.
    checkDocumentText(fileName);
    cv::FileStorage storage;
    try {
        storage.open(fileName, cv::FileStorage::READ);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) throw;
        raiseInvalidInput();
    } catch (const std::exception&) {
        // Text the storage layer cannot parse. Its own errors name an internal function
        // ("skipSpaces") instead of the problem, and on some text it even lets a standard
        // exception out (std::length_error from a negative string length).
        raiseInvalidInput();
    }
    if (!storage.isOpened()) raiseInvalidInput();
    read(storage[NODE_SEQUENCE]);
    this->fileName = fileName;
}

// Values no analysis writes would otherwise surface deep inside a comparison, as the text of an
// internal check or as segments that run backwards.
void VideoSequenceData::refuseImpossibleValues() const {
    const Failure::Value document{"document", fileName};
    if (!(meta.fps >= 0.0 && meta.fps <= MAX_DOCUMENT_FPS))
        TESSALY_FAIL(cv::Error::StsParseError, FailureKind::DocumentFrameRateImpossible,
                     {document,
                      {"fps", numberText(meta.fps)},
                      {"limit", std::to_string(static_cast<long long>(MAX_DOCUMENT_FPS))}});
    if (meta.length < 0)
        TESSALY_FAIL(cv::Error::StsParseError, FailureKind::DocumentLengthNegative,
                     {document, {"length", std::to_string(meta.length)}});
    int previous = 0;
    for (std::size_t i = 0; i < keyFrames.size(); ++i) {
        const int number = keyFrames[i]->getStoredFrameNumber();
        const Failure::Value keyFrame{"keyframe", std::to_string(i)};
        if (number == KeyFrame::NO_NUMBER)
            TESSALY_FAIL(cv::Error::StsParseError, FailureKind::KeyFrameNumberNotInteger, {document, keyFrame});
        if (number < 0 || number > MAX_DOCUMENT_FRAME)
            TESSALY_FAIL(cv::Error::StsParseError, FailureKind::KeyFrameNumberOutOfRange,
                         {document,
                          keyFrame,
                          {"number", std::to_string(number)},
                          {"limit", std::to_string(MAX_DOCUMENT_FRAME)}});
        if (number < previous)
            TESSALY_FAIL(cv::Error::StsParseError, FailureKind::KeyFramesOutOfOrder,
                         {document,
                          keyFrame,
                          {"number", std::to_string(number)},
                          {"previous", std::to_string(previous)}});
        previous = number;
    }
}

VideoSequenceData::VideoSequenceData(KeyFrames keyFrames, VideoSequence::Meta meta, Additional)
    : keyFrames(keyFrames), meta(meta), readOk(true) {}

void VideoSequenceData::read(const cv::FileNode& node) {
    if (node.empty() || !node.isMap()) raiseInvalidInput();
    const cv::FileNode keyFramesNode = node[NODE_KEYFRAMES];
    const cv::FileNode metaNode = node[NODE_META];
    const cv::FileNode additionalNode = node[NODE_ADDITIONAL];
    if (keyFramesNode.empty() || metaNode.empty() || additionalNode.empty()) raiseInvalidInput();
    keyFrames.read(keyFramesNode);
    meta.read(metaNode);
    additional.read(additionalNode);
    readOk = true;
}

KeyFrames VideoSequenceData::getKeyFrames() const {
    CV_Assert(readOk);
    return keyFrames;
}

VideoSequence::Meta VideoSequenceData::getMeta() const {
    CV_Assert(readOk);
    return meta;
}

void VideoSequenceData::save(const std::string& fileName) const {
    CV_Assert(readOk);
    int format = 0;
    if (endsWith(fileName, ".xml"))
        format = cv::FileStorage::FORMAT_XML;
    else if (endsWith(fileName, ".yml"))
        format = cv::FileStorage::FORMAT_YAML;
    else
        TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::DocumentNameExtension);

    writeFileAtomically(fileName, documentText(format), "sequence data file");
}

// The document is built in memory first: the storage layer does not report write errors, and a
// complete text can be written and checked in one go.
std::string VideoSequenceData::documentText(int format) const {
    // On the heap, so that running out of memory midway can abandon it: the storage layer flushes
    // again when it is destroyed, and out of memory that throws once more, out of a destructor,
    // which ends the process. The half-built text is lost instead (a leak that only out of memory
    // pays), and the failure reaches the caller; any other failure destroys it as usual.
    const char* const name = format == cv::FileStorage::FORMAT_XML ? ".xml" : ".yml";
    auto storage = std::make_unique<cv::FileStorage>(name, cv::FileStorage::WRITE | cv::FileStorage::MEMORY | format);
    std::string text;
    try {
        *storage << NODE_SEQUENCE << "{";
        *storage << NODE_KEYFRAMES << "{";
        keyFrames.write(*storage);
        *storage << "}";
        *storage << NODE_META << "{";
        meta.write(*storage);
        *storage << "}";
        *storage << NODE_ADDITIONAL << "{";
        additional.write(*storage);
        *storage << "}";
        *storage << "}";
        text = storage->releaseAndGetString();
    } catch (const std::bad_alloc&) {
        (void)storage.release();
        throw;
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) (void)storage.release();
        throw;
    }
    return text;
}

}  // namespace tessaly

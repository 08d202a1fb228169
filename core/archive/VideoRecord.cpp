/*
 * Converts an analysed robust-hash document into a VideoRecord and back, packs a record into a
 * flat byte block and unpacks it, and checks a decoded record against document bounds.
 * encodeRecord writes a 32-byte head, the frame-number column padded to 8 bytes, then the whole,
 * reshaped and between hash words and the structure values column by column, and a gap table only
 * when there are gaps. decodeRecord reads the same order back through a bounds-checked Reader and
 * raises a parse error on any shortfall. Decoding checks sizes and the length range, while fps,
 * sampling rate, frame order and gap values are left to recordFlaw.
 */
#include "archive/VideoRecord.h"

#include "descriptors/FrameDescriptor.h"
#include "methods/MatchingMethod.h"
#include "methods/robust/RobustComparison.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "util/Failure.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace tessaly {

namespace {

// Detail block: a fixed head, then one column per field (frame numbers padded to 8 bytes).
struct DetailHead {
    double fps;
    std::int64_t length;
    double samplingRate;
    std::uint64_t samples;
};
// The head is copied whole with memcpy and put, so it must have no padding for its bytes to match
// the stored layout.
static_assert(sizeof(DetailHead) == 32, "detail head is four 8-byte fields");

// After the samples of a record with gaps: u64 count, then per gap i64 frame and f64 seconds.
struct StoredGap {
    std::int64_t frame;
    double seconds;
};
static_assert(sizeof(StoredGap) == 16, "a stored gap is two 8-byte fields");

std::size_t paddedTo8(std::size_t bytes) { return (bytes + 7) / 8 * 8; }

// "5", "nan", "1e+308": as the sentences about documents write rates.
std::string numberText(double value) {
    // 32 bytes hold any %g rendering of a double, which is at most about a dozen characters.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Every short or inconsistent block ends here with a parse error, so callers of decodeRecord see a
// single kind of failure.
[[noreturn]] void raiseMalformed() { TESSALY_FAIL(cv::Error::StsParseError, FailureKind::VideoRecordMalformed); }

class Writer {
public:
    explicit Writer(std::string& out) : out(out) {}
    template <typename T>
    void put(const T& value) {
        // Appends the value's raw bytes in the host's byte order, which Reader::get reads back by
        // memcpy.
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // Pads the whole output, not a column, to a multiple of 8. With 3 samples the head and frame
    // numbers take 44 bytes, so 4 zero bytes bring it to 48.
    void pad8() { out.append(paddedTo8(out.size()) - out.size(), '\0'); }

private:
    std::string& out;
};

class Reader {
public:
    Reader(const void* data, std::size_t bytes) : p(static_cast<const char*>(data)), left(bytes) {}
    template <typename T>
    T get() {
        // Checks before copying, so a truncated block raises instead of reading past its end.
        if (left < sizeof(T)) raiseMalformed();
        T value;
        std::memcpy(&value, p, sizeof value);
        p += sizeof value;
        left -= sizeof value;
        return value;
    }
    void skip(std::size_t n) {
        if (left < n) raiseMalformed();
        p += n;
        left -= n;
    }

private:
    const char* p;
    std::size_t left;
};

}  // namespace

double VideoRecord::durationSeconds() const {
    // A usable frame rate gives the video's own length, for example 250 frames at 25 fps is 10 s.
    // Otherwise the duration is the sample count over the sampling rate, and 0 when that rate is
    // not positive.
    if (std::isfinite(meta.fps) && meta.fps > 0.0) return meta.length / meta.fps;
    return samplingRate > 0.0 ? samples.size() / samplingRate : 0.0;
}

VideoRecord recordFromData(const VideoSequenceData& data, std::uint64_t videoId) {
    const KeyFrames keyFrames = data.getKeyFrames();
    // The negated comparison also rejects a NaN sampling rate.
    if (keyFrames.getType() != FrameDescriptor::ROBUSTHASH || !(keyFrames.getSamplingRate() > 0.0))
        TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::ArchiveHoldsRobustOnly, keyFrameKindValues(keyFrames));
    // Every search compares the archived samples with a query the robust method analysed, and
    // the comparison refuses a pair of two sampling rates.
    if (keyFrames.getSamplingRate() != ROBUST_SAMPLING_RATE)
        CV_Error(cv::Error::StsBadArg, "An archive holds robust hash documents of " + numberText(ROBUST_SAMPLING_RATE) +
                                           " samples/s, as the robust method analyses videos; this one holds " +
                                           describeKeyFrameKind(keyFrames) + ".");
    VideoRecord record;
    record.videoId = videoId;
    record.meta = data.getMeta();
    record.samplingRate = keyFrames.getSamplingRate();
    record.samples = hashSamplesOf(keyFrames);
    record.gaps = keyFrames.getGaps();
    // The frame numbers follow the keyframes' order, and dataFromRecord pairs them with the
    // samples by index.
    for (const cv::Ptr<KeyFrame>& keyFrame : keyFrames) record.frameNumbers.push_back(keyFrame->getFrameNumber());
    return record;
}

cv::Ptr<VideoSequenceData> dataFromRecord(const VideoRecord& record) {
    KeyFrames keyFrames(FrameDescriptor::ROBUSTHASH);
    keyFrames.setSamplingRate(record.samplingRate);
    keyFrames.setGaps(record.gaps);
    // frameNumbers must hold at least as many entries as samples. recordFlaw reports a record
    // whose two counts differ.
    for (std::size_t i = 0; i < record.samples.size(); ++i) {
        const HashSample& s = record.samples[i];
        // The third argument is the sample's position, so the keyframes are numbered 0, 1, 2, … in
        // stored order.
        keyFrames.push_back(cv::makePtr<KeyFrame>(
            cv::makePtr<RobustHashDescriptor>(s.whole, s.reshaped, s.between, s.structure), record.frameNumbers[i],
            static_cast<int>(i)));
    }
    return cv::makePtr<VideoSequenceData>(keyFrames, record.meta, VideoSequenceData::Additional());
}

std::string encodeRecord(const VideoRecord& record) {
    const std::size_t n = record.samples.size();
    std::string out;
    // The same size as detailBytesFor, without the optional gap table.
    out.reserve(sizeof(DetailHead) + paddedTo8(n * 4) + n * 104);
    Writer w(out);
    w.put(DetailHead{record.meta.fps, record.meta.length, record.samplingRate, n});
    // Frame numbers are stored as 4-byte signed integers, and decodeRecord reads them back as
    // int32.
    for (int frame : record.frameNumbers) w.put(static_cast<std::int32_t>(frame));
    w.pad8();
    for (const HashSample& s : record.samples) w.put(s.whole.words);
    for (const HashSample& s : record.samples) w.put(s.reshaped.words);
    for (const HashSample& s : record.samples) w.put(s.between.words);
    for (const HashSample& s : record.samples) w.put(s.structure);
    // Without gaps the block stays as format 1 wrote it, byte for byte.
    if (!record.gaps.empty()) {
        w.put(static_cast<std::uint64_t>(record.gaps.size()));
        for (const TimelineGap& gap : record.gaps) w.put(StoredGap{gap.frame, gap.seconds});
    }
    return out;
}

namespace {

std::size_t detailBytesFor(std::uint64_t samples) {
    // For 3 samples this is 32 + 16 + 312 = 360 bytes.
    return sizeof(DetailHead) + paddedTo8(samples * 4) + samples * 104;
}

// The gaps after the samples: none when the block ends with them. A table whose length is not
// the one its count gives makes no record.
std::vector<TimelineGap> readGapTable(Reader& r, std::size_t tableBytes) {
    if (tableBytes == 0) return {};
    const auto count = r.get<std::uint64_t>();
    // The count is bounded by the table's bytes before it is multiplied, so 8 + count * 16 cannot
    // overflow. A 40-byte table must give a count of exactly 2.
    if (count == 0 || count > tableBytes / sizeof(StoredGap) || 8 + count * sizeof(StoredGap) != tableBytes)
        raiseMalformed();
    std::vector<TimelineGap> gaps(static_cast<std::size_t>(count));
    for (TimelineGap& gap : gaps) {
        const StoredGap stored = r.get<StoredGap>();
        // A frame must fit in int and not be negative, while the seconds are left to gapFlaw.
        if (stored.frame < 0 || stored.frame > INT32_MAX) raiseMalformed();
        gap = {static_cast<int>(stored.frame), stored.seconds};
    }
    return gaps;
}

}  // namespace

bool recordHasGapTable(std::uint64_t samples, std::uint64_t bytes) {
    // The first test keeps detailBytesFor from overflowing. With 3 samples, 360 bytes have no
    // table, while 384 bytes (360 + 8 + 16) hold one gap.
    return samples <= bytes / 8 && bytes > detailBytesFor(samples);
}

std::uint64_t recordSampleCount(const void* data, std::size_t bytes) {
    // Only the head is read, and nothing else in the block is checked.
    if (bytes < sizeof(DetailHead)) return UINT64_MAX;
    DetailHead head;
    std::memcpy(&head, data, sizeof head);
    return head.samples;
}

VideoRecord decodeRecord(const void* data, std::size_t bytes, std::uint64_t videoId) {
    Reader r(data, bytes);
    const DetailHead head = r.get<DetailHead>();
    // A sample takes 108 bytes: bounding the count first keeps the size arithmetic exact, and a
    // block of another size than its count gives is no record.
    if (head.samples > bytes / 8 || detailBytesFor(head.samples) > bytes || head.length < 0 ||
        head.length > INT32_MAX)
        raiseMalformed();
    // Each test above has passed, so n * 104 and the padding cannot overflow and the columns fit
    // in the block.
    const std::size_t n = static_cast<std::size_t>(head.samples);
    VideoRecord record;
    record.videoId = videoId;
    record.meta.fps = head.fps;
    record.meta.length = static_cast<int>(head.length);
    record.samplingRate = head.samplingRate;
    record.frameNumbers.resize(n);
    record.samples.resize(n);
    for (int& frame : record.frameNumbers) frame = r.get<std::int32_t>();
    // Skips the zero bytes that Writer::pad8 added after the frame numbers.
    r.skip(paddedTo8(n * 4) - n * 4);
    for (HashSample& s : record.samples) s.whole.words = r.get<std::array<std::uint64_t, 4>>();
    for (HashSample& s : record.samples) s.reshaped.words = r.get<std::array<std::uint64_t, 4>>();
    for (HashSample& s : record.samples) s.between.words = r.get<std::array<std::uint64_t, 4>>();
    for (HashSample& s : record.samples) s.structure = r.get<double>();
    // Whatever follows the samples is the gap table, and zero remaining bytes give no gaps.
    record.gaps = readGapTable(r, bytes - detailBytesFor(head.samples));
    return record;
}

namespace {

// The bounds a document's gaps are read with (KeyFrames::readGaps): whatever a document may
// hold, the archive keeps and reads back. Their order does not change the times.
std::string gapFlaw(const std::vector<TimelineGap>& gaps) {
    // Returns the first flaw found, so a record with several bad gaps reports only the lowest
    // index.
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        const TimelineGap& gap = gaps[i];
        if (gap.frame < 0)
            return "its gap " + std::to_string(i) + " is at the negative frame " + std::to_string(gap.frame);
        // The negated test also catches NaN and infinite durations.
        if (!(std::isfinite(gap.seconds) && gap.seconds > 0.0))
            return "its gap " + std::to_string(i) + " lasts " + numberText(gap.seconds) +
                   " seconds, not a positive time";
    }
    return {};
}

}  // namespace

std::string recordFlaw(const VideoRecord& record) {
    using Limits = VideoSequenceData;
    // Written as a negated range test so that a NaN frame rate is reported too.
    if (!(record.meta.fps >= 0.0 && record.meta.fps <= Limits::MAX_DOCUMENT_FPS))
        return "its frame rate " + numberText(record.meta.fps) + " lies outside 0 to " +
               std::to_string(static_cast<long long>(Limits::MAX_DOCUMENT_FPS)) + " frames per second";
    if (record.meta.length < 0) return "its length of " + std::to_string(record.meta.length) + " frames is negative";
    // An exact comparison: any other rate is refused, because searches compare samples at this one
    // rate.
    if (record.samplingRate != ROBUST_SAMPLING_RATE)
        return "its sampling rate " + numberText(record.samplingRate) + " is not the robust method's " +
               numberText(ROBUST_SAMPLING_RATE) + " samples/s";
    if (record.frameNumbers.size() != record.samples.size()) return "its frame numbers do not agree with its samples";
    // Frame numbers must start at 0 or above and never decrease, though repeats are allowed. For
    // 0, 5, 5, 3 the sample at index 3 is reported as below the 5.
    int previous = 0;
    for (std::size_t i = 0; i < record.frameNumbers.size(); ++i) {
        const int frame = record.frameNumbers[i];
        if (frame < 0 || frame > Limits::MAX_DOCUMENT_FRAME)
            return "its sample " + std::to_string(i) + " gives the frame number " + std::to_string(frame) +
                   ", outside 0 to " + std::to_string(Limits::MAX_DOCUMENT_FRAME);
        if (frame < previous)
            return "its sample " + std::to_string(i) + " gives the frame number " + std::to_string(frame) +
                   ", below the " + std::to_string(previous) + " of the sample before it";
        previous = frame;
    }
    // An empty phrase means the record passed every check.
    return gapFlaw(record.gaps);
}

}  // namespace tessaly

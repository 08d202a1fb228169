#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// The failures a person is shown, each by what went wrong rather than by its English words: a
// front end says them in its own language from the kind and the values, and the English sentence
// the command line prints is made from the same kind and values here, in one place.
enum class FailureKind {
    // Data documents: not ours, or a value no analysis writes.
    NotADocument,
    MatrixMalformed,
    MatrixShorterThanDeclared,
    KeyFrameEntryNotMap,
    GapsNotList,
    GapInvalid,
    MetaNotMap,
    DocumentSamplingRateInvalid,
    RobustHashInvalid,
    DescriptorValuesMissing,
    DescriptorValuesEmpty,
    DescriptorValuesNotMatrix,
    DocumentFrameRateImpossible,
    DocumentLengthNegative,
    KeyFrameNumberNotInteger,
    KeyFrameNumberOutOfRange,
    KeyFramesOutOfOrder,
    DocumentNameExtension,
    // Comparing.
    DescriptorTypesDiffer,
    ReferenceWithoutKeyFrames,
    QueryWithoutKeyFrames,
    OneVideoWithoutFrames,
    BothDocumentsRequired,
    DescriptorLengthsDiffer,
    ReferenceNotRobust,
    ClassicKindsRefused,
    RobustKindsRefused,
    SurfLengthsDiffer,
    VideoLengthNegative,
    ComparisonCancelled,
    AnalysisCancelled,
    SearchCancelled,
    // Reading videos.
    VideoMissing,
    NotAVideo,
    VideoCodecUnsupported,
    VideoDamaged,
    VideoCannotOpen,
    VideoWithoutFrames,
    VideoChangedWhileRead,
    FramesNotConvertible,
    VideoFileNameInvalid,
    FramesTooLarge,
    InputNotAFile,
    // The comparison picture.
    NoDistanceMatrix,
    NothingToDraw,
    PictureNotEncoded,
    NotClassicResult,
    // The archive, its catalogue and its shards.
    VideoRecordMalformed,
    SearchOutcomeTruncated,
    ArchiveHoldsRobustOnly,
    ArchiveFolderMissing,
    ArchiveFolderNotArchive,
    ArchivePathIsFile,
    ArchiveFolderNotEmpty,
    ArchiveNotCreated,
    ArchiveNotLocked,
    ArchiveBusy,
    CatalogueExists,
    CatalogueOfAnotherKind,
    CatalogueNewerFormat,
    CatalogueNotOpened,
    CatalogueNotCreated,
    CatalogueNotRead,
    CatalogueFailed,
    ShardNotAShardFile,
    ShardDamaged,
    ShardTruncated,
    ShardNewerFormat,
    ShardNotOpened,
    ShardNotMapped,
    ShardNotSearched,
    ShardVideoNotSearched,
    // Files.
    CannotWriteTo,
    CannotWrite,
    CannotRead,
    // Memory.
    MemoryShortToCompare,
    MemoryShortBy,
    MemoryShortFor,
    MemoryShort,
};

// Every kind, in the order declared.
const std::vector<FailureKind>& allFailureKinds();

// The kind's name as written above ("NotADocument"), for tests and logs.
const char* failureKindName(FailureKind kind);

// The names of the values the kind's sentence is made from, in the order they appear in it.
std::vector<std::string> failureValueNames(FailureKind kind);

// One failure: its kind and its values by name ("document" → "/tmp/a.yml", "fps" → "nan").
class Failure {
public:
    using Value = std::pair<std::string, std::string>;
    using Values = std::vector<Value>;

    explicit Failure(FailureKind kind, Values values = {});

    FailureKind kind() const { return what; }
    const Values& values() const { return named; }
    // The value of that name; empty when the failure has none.
    const std::string& value(const std::string& name) const;

    // The English sentence, as the command line prints it.
    std::string english() const;

private:
    FailureKind what;
    Values named;
};

// The failure a sentence of this table says, read back from the English: for a sentence that
// travelled as text (a search report's problems, a message passed between threads). Nothing
// for a sentence no kind makes. Where two kinds' sentences fit, the one with more fixed words
// is taken ("Cannot write X to Y: Z." over "Cannot write X: Z.").
std::optional<Failure> failureOfSentence(const std::string& sentence);

// The cause at the end of a sentence no kind makes, after its last ": " ("Cannot sync /x:
// Disk quota exceeded." → "Disk quota exceeded"), without the full stop; empty when none.
std::string trailingCause(const std::string& sentence);

// A failure thrown: a cv::Exception like any other, so that every catch site and every text
// stays, whose `err` is the failure's English sentence.
class FailureError : public cv::Exception {
public:
    FailureError(Failure failure, int code, const char* function, const char* file, int line);

    Failure failure;
};

// The failure an exception carries, or the one its sentence reads back as; nothing for an
// exception no kind describes. `doing` as for exceptionMessage: running out of memory is
// MemoryShortFor with it.
std::optional<Failure> exceptionFailure(const std::exception_ptr& error, const std::string& doing);

}  // namespace tessaly

// Throws the failure as a cv::Exception of `code`, as CV_Error does with a sentence.
#define TESSALY_FAIL(code, ...) \
    throw ::tessaly::FailureError(::tessaly::Failure(__VA_ARGS__), (code), CV_Func, __FILE__, __LINE__)

/*
 * Turns failure kinds into English sentences and reads such sentences back into kinds and values.
 * One table pairs each listed kind with its spelled name and a sentence whose values are written
 * as {name}. piecesOf cuts a sentence into fixed text and value names: english() fills those names
 * from a Failure's values, and failureOfSentence matches a message against every entry to recover
 * the kind and values. FailureError carries its Failure inside a cv::Exception whose message is
 * that sentence, and exceptionFailure prefers the carried Failure over reading the message back.
 * Every lookup scans the table from the start.
 */
#include "util/Failure.h"

#include "util/ExceptionMessage.h"

#include <new>

namespace tessaly {

namespace {

// Each kind's English sentence, its values as {name}. Reading a sentence back relies on the
// same text, so rewording one here rewords both directions at once.
struct KindSentence {
    FailureKind kind;
    // The enumerator's own spelling, which failureKindName returns.
    const char* name;
    const char* english;
};

// Gives two initialisers from one identifier, so each entry names its kind once:
// KIND(NotADocument) becomes FailureKind::NotADocument, "NotADocument".
#define KIND(k) FailureKind::k, #k

const std::vector<KindSentence>& sentences() {
    // Built once, on the first call. Table order matters in two places: allFailureKinds lists
    // kinds in this order, and failureOfSentence keeps the earlier of two matches with equally
    // long fixed text.
    static const std::vector<KindSentence> all = {
        {KIND(NotADocument), "Invalid input file."},
        {KIND(MatrixMalformed), "A stored matrix is malformed: its rows, cols, dt and data disagree."},
        {KIND(MatrixShorterThanDeclared), "Matrix node declares more elements than its data holds."},
        {KIND(KeyFrameEntryNotMap), "A keyframe entry holds no keyframe map."},
        {KIND(GapsNotList), "The gaps of the data document are no list."},
        {KIND(GapInvalid),
         "A gap of the data document has no frame number of 0 or more or no positive length in seconds."},
        {KIND(MetaNotMap), "The meta node of a sequence data document is not a map."},
        {KIND(DocumentSamplingRateInvalid), "Invalid sampling rate in the data document."},
        {KIND(RobustHashInvalid), "Invalid robust hash descriptor in the data document."},
        {KIND(DescriptorValuesMissing), "A keyframe descriptor has no \"{values}\" values."},
        {KIND(DescriptorValuesEmpty), "A keyframe descriptor has empty \"{values}\" values."},
        {KIND(DescriptorValuesNotMatrix), "A keyframe descriptor has \"{values}\" values that are no matrix."},
        {KIND(DocumentFrameRateImpossible),
         "The sequence data document {document} gives the frame rate (meta fps) {fps}: a frame rate lies from 0 to "
         "{limit} frames per second."},
        {KIND(DocumentLengthNegative),
         "The sequence data document {document} gives the length (meta length) {length}: a length is 0 frames or "
         "more."},
        {KIND(KeyFrameNumberNotInteger),
         "The sequence data document {document} gives keyframe {keyframe} no frame number (keyframe number) that is "
         "an integer."},
        {KIND(KeyFrameNumberOutOfRange),
         "The sequence data document {document} gives keyframe {keyframe} the frame number (keyframe number) "
         "{number}: frame numbers run from 0 to {limit}."},
        {KIND(KeyFramesOutOfOrder),
         "The sequence data document {document} gives keyframe {keyframe} the frame number (keyframe number) "
         "{number}, below the {previous} of the keyframe before it: keyframes follow the video's order."},
        {KIND(DocumentNameExtension), "Sequence data file name must end in .xml or .yml."},

        {KIND(DescriptorTypesDiffer), "Descriptor type differs for both video sequences."},
        {KIND(ReferenceWithoutKeyFrames), "Reference sequence contains no keyframes, no comparison is possible."},
        {KIND(QueryWithoutKeyFrames), "Query sequence contains no keyframes, no comparison is possible."},
        {KIND(OneVideoWithoutFrames), "One of the video sequences contains no frames."},
        {KIND(BothDocumentsRequired), "Sequence data of both videos is required."},
        {KIND(DescriptorLengthsDiffer), "Vector descriptors of different lengths cannot be compared."},
        {KIND(ReferenceNotRobust), "The reference was not built by the robust method."},
        {KIND(ClassicKindsRefused),
         "The classic method cannot compare these documents; the reference holds {referenceDescriptor} (type "
         "{referenceType}, {referenceSampling}), the query {queryDescriptor} (type {queryType}, {querySampling})."},
        {KIND(RobustKindsRefused),
         "The robust method compares robust hash documents of one sampling rate; the reference holds "
         "{referenceDescriptor} (type {referenceType}, {referenceSampling}), the query {queryDescriptor} (type "
         "{queryType}, {querySampling})."},
        {KIND(SurfLengthsDiffer),
         "SURF descriptors of {reference} and {query} values per keypoint cannot be compared: analyse both videos "
         "again."},
        {KIND(VideoLengthNegative), "The {side} video's length is negative ({length} frames)."},
        {KIND(ComparisonCancelled), "Comparison was cancelled."},
        {KIND(AnalysisCancelled), "Video analysis was cancelled."},
        {KIND(SearchCancelled), "The search was cancelled."},

        {KIND(VideoMissing), "Cannot open video sequence: no such file."},
        {KIND(NotAVideo), "Cannot open video sequence: the file holds no video."},
        {KIND(VideoCodecUnsupported), "Cannot open video sequence: its video codec is not supported."},
        {KIND(VideoDamaged), "Cannot open video sequence: the video is damaged."},
        {KIND(VideoCannotOpen), "Cannot open video sequence."},
        {KIND(VideoWithoutFrames), "Video sequence contains no frames."},
        {KIND(VideoChangedWhileRead), "The video changed while it was read."},
        {KIND(FramesNotConvertible), "Cannot convert the video's frames to pictures."},
        {KIND(VideoFileNameInvalid), "Invalid video sequence filename."},
        {KIND(FramesTooLarge),
         "Frames of {width} x {height} pixels are larger than the {widthLimit} x {heightLimit} pixels that are "
         "read."},
        {KIND(InputNotAFile), "Cannot read {input}: only files and character devices are read."},

        {KIND(NoDistanceMatrix), "The comparison kept no distance matrix to draw."},
        {KIND(NothingToDraw), "There is nothing to draw: a video has no samples."},
        {KIND(PictureNotEncoded), "Cannot encode the picture."},
        {KIND(NotClassicResult), "The result does not come from the classic method."},

        {KIND(VideoRecordMalformed), "The archived video record is malformed."},
        {KIND(SearchOutcomeTruncated), "A packed search outcome is truncated."},
        {KIND(ArchiveHoldsRobustOnly),
         "An archive holds robust hash documents; this one holds {descriptor} (type {type}, {sampling})."},
        {KIND(ArchiveFolderMissing), "{archive} is not an archive: there is no such folder."},
        {KIND(ArchiveFolderNotArchive),
         "{archive} is not an archive (it has no {catalogueFile} and {shardsFolder} folder); make one with "
         "`tessaly-cli archive create`."},
        {KIND(ArchivePathIsFile), "Cannot create the archive {archive}: a file of that name exists."},
        {KIND(ArchiveFolderNotEmpty), "Cannot create the archive {archive}: the folder exists and is not empty."},
        {KIND(ArchiveNotCreated), "Cannot create the archive {archive}: {reason}."},
        {KIND(ArchiveNotLocked), "Cannot lock the archive {archive}: {reason}."},
        {KIND(ArchiveBusy),
         "Another process is changing the archive {archive} (add or remove); try again when it has finished."},
        {KIND(CatalogueExists), "The catalogue {catalogue} exists already."},
        {KIND(CatalogueOfAnotherKind), "{catalogue} is not the catalogue of a Tessaly archive."},
        {KIND(CatalogueNewerFormat),
         "The catalogue {catalogue} was written by a newer version of Tessaly (format {format}; this version reads "
         "up to {readable})."},
        {KIND(CatalogueNotOpened), "Cannot open the catalogue {catalogue}: {reason}."},
        {KIND(CatalogueNotCreated), "Cannot create the catalogue {catalogue}: {reason}."},
        {KIND(CatalogueNotRead), "Cannot read the catalogue {catalogue}: {reason}."},
        {KIND(CatalogueFailed), "Catalogue {catalogue}: {reason}."},
        {KIND(ShardNotAShardFile), "Shard {shard} is not a shard file."},
        {KIND(ShardDamaged), "Shard {shard} is damaged: {problem}."},
        {KIND(ShardTruncated), "Shard {shard} is truncated: {problem}."},
        {KIND(ShardNewerFormat),
         "Shard {shard} was written by a newer version of Tessaly (shard format {format}, this one reads up to "
         "{readable})."},
        {KIND(ShardNotOpened), "Shard {shard} cannot be opened: {reason}."},
        {KIND(ShardNotMapped), "Shard {shard} cannot be mapped: {reason}."},
        {KIND(ShardNotSearched), "Shard {shard} {problem} Not searched: {videos}."},
        {KIND(ShardVideoNotSearched), "Shard {shard}: {video}: {problem}; that video was not searched."},

        {KIND(CannotWriteTo), "Cannot write {what} to {path}: {reason}."},
        {KIND(CannotWrite), "Cannot write {what}: {reason}."},
        {KIND(CannotRead), "Cannot read {path}: {reason}."},

        {KIND(MemoryShortToCompare),
         "Not enough memory: comparing {referenceKeyFrames} x {queryKeyFrames} keyframes needs {needed}, only "
         "{available} are available."},
        {KIND(MemoryShortBy), "Not enough memory: {doing} needs {needed}, only {available} are available."},
        {KIND(MemoryShortFor), "Not enough memory: {doing}."},
        {KIND(MemoryShort), "Not enough memory."},
    };
    return all;
}

#undef KIND

// A kind with no table entry raises StsInternal, so callers never receive an empty sentence.
const KindSentence& sentenceOf(FailureKind kind) {
    for (const KindSentence& s : sentences())
        if (s.kind == kind) return s;
    CV_Error(cv::Error::StsInternal, "A failure kind has no sentence.");
}

// A sentence cut into its fixed words and its values: pieces alternate, a value is never next
// to another one (the table's sentences are written so), and a value's piece holds its name.
struct Piece {
    bool isValue;
    std::string text;
};

// Trace for "Cannot write {what}: {reason}.": fixed "Cannot write ", value "what", fixed ": ",
// value "reason", fixed ".". The table's sentences close every brace they open.
std::vector<Piece> piecesOf(const std::string& sentence) {
    std::vector<Piece> pieces;
    std::size_t at = 0;
    while (at < sentence.size()) {
        const std::size_t open = sentence.find('{', at);
        if (open == std::string::npos) {
            pieces.push_back({false, sentence.substr(at)});
            break;
        }
        const std::size_t close = sentence.find('}', open);
        // A sentence that starts with a value adds no empty fixed piece, so the first piece may be
        // a value.
        if (open > at) pieces.push_back({false, sentence.substr(at, open - at)});
        pieces.push_back({true, sentence.substr(open + 1, close - open - 1)});
        at = close + 1;
    }
    return pieces;
}

// A cause from the C library or SQLite is one phrase without ": "; a name before it may hold one.
bool fitsValue(const std::string& name, const std::string& text) {
    // Only a value named "reason" is limited. For "Cannot read a: b: c." against "Cannot read
    // {path}: {reason}.", the reason "b: c" is refused, which leaves path "a: b" and reason "c".
    return name != "reason" || text.find(": ") == std::string::npos;
}

// Matches `pieces` from `piece` on against `text` from `at`, filling `values`; each value takes
// the shortest text (never none) after which the rest still fits.
bool matchFrom(const std::vector<Piece>& pieces, std::size_t piece, const std::string& text, std::size_t at,
               Failure::Values& values) {
    // Every piece is used up, so the match holds only if the text is used up as well.
    if (piece == pieces.size()) return at == text.size();
    const Piece& p = pieces[piece];
    if (!p.isValue) {
        if (text.compare(at, p.text.size(), p.text) != 0) return false;
        return matchFrom(pieces, piece + 1, text, at + p.text.size(), values);
    }
    // A value at the end takes all the remaining text, and that text may not be empty.
    if (piece + 1 == pieces.size()) {
        if (at >= text.size() || !fitsValue(p.text, text.substr(at))) return false;
        values.emplace_back(p.text, text.substr(at));
        return true;
    }
    // The next piece is always fixed text, because values never stand side by side.
    const std::string& next = pieces[piece + 1].text;
    // The search starts at at + 1 so that a value is never empty. Later occurrences of the next
    // text are tried in turn, shortest value first. After a failed choice, pop_back removes its
    // value before the next candidate is tried.
    for (std::size_t end = text.find(next, at + 1); end != std::string::npos; end = text.find(next, end + 1)) {
        if (!fitsValue(p.text, text.substr(at, end - at))) continue;
        values.emplace_back(p.text, text.substr(at, end - at));
        if (matchFrom(pieces, piece + 1, text, end, values)) return true;
        values.pop_back();
    }
    return false;
}

// The characters a sentence fixes. More fixed text makes a sentence the more specific match.
std::size_t fixedLength(const std::vector<Piece>& pieces) {
    std::size_t length = 0;
    for (const Piece& p : pieces)
        if (!p.isValue) length += p.text.size();
    return length;
}

}  // namespace

// Copied once from the table, in table order.
const std::vector<FailureKind>& allFailureKinds() {
    static const std::vector<FailureKind> kinds = [] {
        std::vector<FailureKind> all;
        for (const KindSentence& s : sentences()) all.push_back(s.kind);
        return all;
    }();
    return kinds;
}

// Raises as sentenceOf does for a kind outside the table.
const char* failureKindName(FailureKind kind) { return sentenceOf(kind).name; }

// The value names in the order the sentence uses them, which is the order english() fills them.
std::vector<std::string> failureValueNames(FailureKind kind) {
    std::vector<std::string> names;
    for (const Piece& p : piecesOf(sentenceOf(kind).english))
        if (p.isValue) names.push_back(p.text);
    return names;
}

Failure::Failure(FailureKind kind, Values values) : what(kind), named(std::move(values)) {}

// The first value stored under `name`. A missing name gives a reference to a static empty string,
// so english() leaves that slot blank.
const std::string& Failure::value(const std::string& name) const {
    static const std::string none;
    for (const auto& [key, text] : named)
        if (key == name) return text;
    return none;
}

// With what "the report" and reason "No space left on device", CannotWrite gives "Cannot write the
// report: No space left on device.".
std::string Failure::english() const {
    std::string sentence;
    for (const Piece& p : piecesOf(sentenceOf(what).english)) sentence += p.isValue ? value(p.text) : p.text;
    return sentence;
}

// Tries every sentence and keeps the match with the most fixed text. "Cannot write the report to
// out.txt: it is a socket." fits both CannotWrite (16 fixed characters, with what "the report to
// out.txt") and CannotWriteTo (20 fixed characters). CannotWriteTo wins. Nullopt when no sentence
// fits.
std::optional<Failure> failureOfSentence(const std::string& sentence) {
    std::optional<Failure> best;
    std::size_t bestFixed = 0;
    for (const KindSentence& s : sentences()) {
        const std::vector<Piece> pieces = piecesOf(s.english);
        const std::size_t fixed = fixedLength(pieces);
        // A sentence whose fixed text is no longer than the best so far cannot replace it, so it
        // is skipped before any matching work. On a tie the earlier entry stays.
        if (best && fixed <= bestFixed) continue;
        Failure::Values values;
        if (!matchFrom(pieces, 0, sentence, 0, values)) continue;
        best = Failure(s.kind, std::move(values));
        bestFixed = fixed;
    }
    return best;
}

// The phrase after the last ": " of a sentence that ends in '.'. Empty when there is no final dot,
// no ": ", nothing between them, or a ':' inside the phrase.
std::string trailingCause(const std::string& sentence) {
    if (sentence.size() < 2 || sentence.back() != '.') return std::string();
    const std::size_t colon = sentence.rfind(": ");
    if (colon == std::string::npos) return std::string();
    // The length drops the two characters of ": " and the final dot: "Cannot read a: b." gives
    // "b".
    const std::string cause = sentence.substr(colon + 2, sentence.size() - colon - 3);
    if (cause.empty() || cause.find(':') != std::string::npos) return std::string();
    return cause;
}

// The exception's message is the same sentence english() gives, so code that only reads e.err can
// still recover the failure through failureOfSentence.
FailureError::FailureError(Failure failure, int code, const char* function, const char* file, int line)
    : cv::Exception(code, failure.english(), function, file, line), failure(std::move(failure)) {}

// A null pointer gives nullopt. A FailureError hands back its own Failure unchanged.
std::optional<Failure> exceptionFailure(const std::exception_ptr& error, const std::string& doing) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const FailureError& e) {
        return e.failure;
    } catch (...) {
    }
    // Anything else becomes the one sentence exceptionMessage shows, and that sentence is read
    // back. For example, a bad_alloc yields MemoryShortFor with `doing` as its value. A message
    // that fits no table sentence gives nullopt.
    return failureOfSentence(exceptionMessage(error, doing));
}

}  // namespace tessaly

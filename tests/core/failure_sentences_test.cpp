// Failures as kinds: a thrown failure is the cv::Exception every catch site knows, with the
// sentence the command line prints; a sentence that travelled as text reads back as its kind
// and values, the most specific kind where two fit; and real failures of the core carry theirs.
#include "util/Failure.h"

#include "archive/Archive.h"
#include "archive/Catalogue.h"
#include "documents/VideoSequenceData.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>

namespace {

using tessaly::Failure;
using tessaly::FailureKind;

// Runs raise and returns what it threw as an exception_ptr, or a null pointer when it returns
// normally; exceptionFailure below is given that pointer.
std::exception_ptr thrown(const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Reduces an optional failure to its kind's name, or "none" when empty, so the assertions compare
// and print plain names.
std::string kindName(const std::optional<Failure>& failure) {
    return failure ? tessaly::failureKindName(failure->kind()) : "none";
}

// Thrown as CV_Error throws: caught as cv::Exception, with its code and the English sentence.
TEST(FailureSentences, ThrownFailureIsTheCvExceptionOfItsSentence) {
    try {
        // TESSALY_FAIL takes the OpenCV code, the kind and the named values the kind's sentence
        // fills in; document and length are substituted into the sentence checked below.
        TESSALY_FAIL(cv::Error::StsParseError, FailureKind::DocumentLengthNegative,
                     {{"document", "x.yml"}, {"length", "-4"}});
        // Reached only when the macro returns instead of throwing.
        FAIL() << "nothing thrown";
    } catch (const cv::Exception& e) {
        // The code passed to the macro becomes the exception's code, and err holds only the
        // English sentence.
        EXPECT_EQ(e.code, cv::Error::StsParseError);
        const std::string sentence =
            "The sequence data document x.yml gives the length (meta length) -4: a length is 0 frames or more.";
        EXPECT_EQ(e.err, sentence);
        // what() is OpenCV's own line, as for CV_Error: the code's name, the sentence, the function.
        const std::string what = e.what();
        // "Parsing error" is OpenCV's name for StsParseError, which what() puts before the
        // sentence.
        EXPECT_NE(what.find("Parsing error"), std::string::npos) << what;
        EXPECT_NE(what.find(sentence), std::string::npos) << what;
        // func is filled in, as CV_Error fills it with the throwing function's name.
        EXPECT_FALSE(e.func.empty());
    }
}

// Where two kinds' sentences fit a text, the one with more fixed words wins; its values are cut
// where the sentence's own words are.
TEST(FailureSentences, ReadBackTakesTheMostSpecificKind) {
    // A null name checks the kind without any value. Several pairs differ only in their tail, such
    // as CannotWriteTo against CannotWrite, and ArchivePathIsFile against ArchiveNotCreated. In
    // the CannotRead case the path keeps its ": " because the cause after the last ": " is
    // "Permission denied".
    const struct {
        const char* sentence;
        FailureKind kind;
        const char* name;
        const char* value;
    } cases[] = {
        {"Cannot write the comparison result to /srv/out: it is a directory.", FailureKind::CannotWriteTo, "path",
         "/srv/out"},
        {"Cannot write sequence data file: No space left on device.", FailureKind::CannotWrite, "what",
         "sequence data file"},
        {"Cannot read the catalogue /a/c.sqlite: disk I/O error.", FailureKind::CatalogueNotRead, "catalogue",
         "/a/c.sqlite"},
        // A cause never holds ": "; a name may.
        {"Cannot read /v/a: b.mp4: Permission denied.", FailureKind::CannotRead, "path", "/v/a: b.mp4"},
        {"Cannot read a FIFO: only files and character devices are read.", FailureKind::InputNotAFile, "input",
         "a FIFO"},
        {"Cannot create the archive /a: a file of that name exists.", FailureKind::ArchivePathIsFile, "archive", "/a"},
        {"Cannot create the archive /a: File exists.", FailureKind::ArchiveNotCreated, "reason", "File exists"},
        {"Not enough memory: comparing 3 x 4 keyframes needs 1.0 GB, only 2 MB are available.",
         FailureKind::MemoryShortToCompare, "queryKeyFrames", "4"},
        {"Not enough memory: decoding a video needs 1.0 GB, only 2 MB are available.", FailureKind::MemoryShortBy,
         "doing", "decoding a video"},
        {"Not enough memory: decoding a video.", FailureKind::MemoryShortFor, "doing", "decoding a video"},
        {"Shard /a/s1.shard is damaged: its head fails the checksum. Not searched: x.mp4.",
         FailureKind::ShardNotSearched, "videos", "x.mp4"},
        {"Shard /a/s1.shard is damaged: its head fails the checksum.", FailureKind::ShardDamaged, "problem",
         "its head fails the checksum"},
        {"Cannot open video sequence.", FailureKind::VideoCannotOpen, nullptr, nullptr},
        {"Cannot open video sequence: no such file.", FailureKind::VideoMissing, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        const std::optional<Failure> failure = tessaly::failureOfSentence(c.sentence);
        // ASSERT ends the case when the kind differs, because failure may be empty and is
        // dereferenced below.
        ASSERT_EQ(kindName(failure), tessaly::failureKindName(c.kind));
        if (c.name) {
            EXPECT_EQ(failure->value(c.name), c.value);
        }
        // Rendering the kind with the values it read must give back the exact input, final period
        // included.
        EXPECT_EQ(failure->english(), c.sentence);
    }
}

// A sentence no kind makes, or one that merely resembles one, is none.
TEST(FailureSentences, OtherSentencesReadBackAsNone) {
    // Near misses: a trailing space, a lowercase first word, an empty name before the colon and a
    // misspelt word each match no kind.
    for (const char* sentence :
         {"", "Invalid similarity matrix dimensions.", "Invalid input file. ", "invalid input file.",
          "Cannot write : No space left on device.", "Unexpected failure while comparing the videos.",
          "On of the video sequences contains no frames."}) {
        SCOPED_TRACE(sentence);
        EXPECT_EQ(kindName(tessaly::failureOfSentence(sentence)), "none");
    }
}

// trailingCause gives the text after the last colon, up to the final period. It is empty when
// there is no final period, or when that last colon has no space after it, as in "a:b".
TEST(FailureSentences, TrailingCauseIsTheLastPhraseAfterAColon) {
    const struct {
        const char* sentence;
        const char* cause;
    } cases[] = {
        {"Cannot sync /x/y: Disk quota exceeded.", "Disk quota exceeded"},
        {"Shard a: b: record fails the checksum.", "record fails the checksum"},
        {"Cannot sync /x/y: Disk quota exceeded", ""},
        {"Nothing to say.", ""},
        {"Odd: a:b.", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tessaly::trailingCause(c.sentence), c.cause) << c.sentence;
}

// The failure an exception stands for: carried, read back from the sentence, or none.
TEST(FailureSentences, ExceptionsGiveTheirFailure) {
    // TESSALY_FAIL carries its kind, and a plain CV_Error is read back from its text. bad_alloc
    // and OpenCV's StsNoMem become MemoryShortFor with the given activity in doing. A
    // runtime_error whose text only begins like a kind's sentence gives none, and so does a thrown
    // int.
    const struct {
        const char* what;
        std::function<void()> raise;
        const char* kind;
        const char* doing;
    } cases[] = {
        {"carried", [] { TESSALY_FAIL(cv::Error::StsError, FailureKind::SearchCancelled); }, "SearchCancelled",
         nullptr},
        {"sentence of a kind", [] { CV_Error(cv::Error::StsError, "Comparison was cancelled."); },
         "ComparisonCancelled", nullptr},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "MemoryShortFor", "comparing the videos"},
        {"OpenCV's own lack of memory", [] { CV_Error(cv::Error::StsNoMem, "Failed to allocate 8 bytes"); },
         "MemoryShortFor", "comparing the videos"},
        {"sentence of no kind", [] { CV_Error(cv::Error::StsBadArg, "Invalid frame step."); }, "none", nullptr},
        {"other exception", [] { throw std::runtime_error("Comparison was cancelled. Or not."); }, "none", nullptr},
        {"anything else", [] { throw 42; }, "none", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Failure> failure = tessaly::exceptionFailure(thrown(c.raise), "comparing the videos");
        EXPECT_EQ(kindName(failure), c.kind);
        if (c.doing) {
            EXPECT_EQ(failure->value("doing"), c.doing);
        }
    }
    // A null exception_ptr, which thrown returns when nothing is thrown, gives none.
    EXPECT_EQ(kindName(tessaly::exceptionFailure(nullptr, "x")), "none");
}

// Real failures of the archive and of documents carry their kind and the names they concern.
TEST(FailureSentences, CoreFailuresCarryTheirKind) {
    // Sets up three situations in a temporary directory: a path that does not exist, an empty
    // folder, and a YAML file whose only key is unrelated.
    tessaly::test::TempDir dir;
    const std::string noFolder = dir.file("none");
    const std::string plainFolder = dir.file("plain");
    std::filesystem::create_directories(plainFolder);
    const std::string garbage = dir.file("garbage.yml");
    // The header and key are valid storage text, so the file parses and the refusal comes from the
    // document check.
    std::ofstream(garbage) << "%YAML:1.0\n---\nsomething: else\n";
    // Each case calls a real archive or document constructor; the lambdas capture the paths by
    // reference, and value is compared only when name is set.
    const struct {
        const char* what;
        std::function<void()> raise;
        FailureKind kind;
        const char* name;
        std::string value;
    } cases[] = {
        {"no such folder", [&] { tessaly::Archive(noFolder, false); }, FailureKind::ArchiveFolderMissing, "archive",
         noFolder},
        {"a folder that is no archive", [&] { tessaly::Archive(plainFolder, false); },
         FailureKind::ArchiveFolderNotArchive, "archive", plainFolder},
        {"archive over a file", [&] { tessaly::createArchive(garbage); }, FailureKind::ArchivePathIsFile, "archive",
         garbage},
        {"not a document", [&] { tessaly::VideoSequenceData{garbage}; }, FailureKind::NotADocument, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::exception_ptr error = thrown(c.raise);
        // Rethrowing sorts the captured exception. A FailureError is checked for its kind and
        // values. A bare cv::Exception means the core threw without a kind, and the case fails.
        try {
            std::rethrow_exception(error);
        } catch (const tessaly::FailureError& e) {
            EXPECT_EQ(tessaly::failureKindName(e.failure.kind()), std::string(tessaly::failureKindName(c.kind)));
            if (c.name) {
                EXPECT_EQ(e.failure.value(c.name), c.value);
            }
            // A FailureError's err must be exactly the sentence its failure renders.
            EXPECT_EQ(e.err, e.failure.english());
        } catch (const cv::Exception& e) {
            ADD_FAILURE() << "no kind: " << e.err;
        }
    }
}

}  // namespace

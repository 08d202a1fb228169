#pragma once

#include "util/Failure.h"

#include <QString>

#include <string>

// What the window was doing when something failed: it chooses the Czech sentence for a failure
// the catalogue does not know, so that even then the person reads what did not work.
enum class FailureContext { Loading, Comparing, Saving, Archive, Searching, Picture, Running };

// A failure as the window shows it: `text` is the Czech sentence a person reads; `detail` is the
// core's own English sentence, kept as technical detail only where the Czech does not say all of
// it (a failure nobody foresaw, or a reason the catalogue cannot name). Empty otherwise.
struct FailureText {
    QString text;
    QString detail;
    bool generic = false;  // `text` only says what failed, not why
};

// The Czech sentence for a failure of a kind, filled from its values: names of files and numbers
// come out as the core gave them. Empty where a value it needs has no Czech (a cause from the C
// library nobody has put into Czech), so that nothing is half translated.
QString czechFailureText(const tessaly::Failure& failure);

// The same for a core sentence that travelled as text, read back into its kind by the core; a
// sentence of no kind says what failed (`context`). `cvCode`, where the caller still holds the
// exception, names a whole class of failures (a document that does not parse) that a sentence
// alone may not.
FailureText czechFailure(const std::string& coreMessage, FailureContext context, int cvCode = 0);

// The same for the exception being handled (call inside a catch block only); `doing` is the
// core's words for the work under way, as for tessaly::currentExceptionMessage.
FailureText currentCzechFailure(FailureContext context, const std::string& doing);

// The text for a label or a message box: the Czech sentence, and beneath it the detail in
// smaller type after "Podrobnosti:" where there is one.
QString shownFailure(const FailureText& failure);

// The cause beneath a heading that already says what failed (a message box's text, the
// selector's "Video se nepodařilo načíst."): the Czech sentence, or for a failure nobody
// foresaw only the detail, so that the heading is not said twice.
QString failureCause(const FailureText& failure);

// A heading and the cause in one text, for a single label.
QString failureUnderHeading(const QString& heading, const FailureText& failure);

// The reason a file did not load, as the window tells it: the cause in Czech (no such file, not
// a video, unsupported codec, damaged data, a document that is not one). A video that fails to
// open without a named cause is looked at again at `path` to find it.
// Shown beneath the selector's heading, as failureCause.
QString loadFailureText(const std::string& coreMessage, const QString& path = QString(), int cvCode = 0);

// The same for the exception being handled while the file at `path` was loaded; the file is
// named by its name alone, which the selector shows with its folder.
QString currentLoadFailureText(const QString& path);

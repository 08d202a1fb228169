/*
 * Converts what a person typed into a frame index counted from 0, and turns a frame back into the
 * players' timecode. parsePosition tries a bare frame number first, then a time through secondsOf.
 * It checks the result against the video's length. timecodeOf leaves the formatting to
 * CvVideoPlayer::formatTime, so the text written and the text read back share one form.
 */
#include "framepositions.h"

#include "cvvideoplayer.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// Stores the reason only when the caller asked for one, and returns -1, parsePosition's failure
// value.
int fail(QString* error, const QString& reason) {
    if (error) *error = reason;
    return -1;
}

// Seconds of "h:m:s.f", "m:s.f", "s.f s" or "s s"; NaN when the text is none of those.
double secondsOf(const QString& text) {
    static const QRegularExpression clock(QStringLiteral(R"(^(?:(\d+):)?(\d+):(\d+(?:[.,]\d*)?)$)"));
    static const QRegularExpression seconds(QStringLiteral(R"(^(\d+(?:[.,]\d*)?)\s*s$)"));
    auto number = [](const QString& s) { return QString(s).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(); };
    const QRegularExpressionMatch c = clock.match(text);
    if (c.hasMatch()) {
        const double minutes = c.captured(2).toDouble(), secs = number(c.captured(3));
        // Minutes are capped at 59 only when hours are given, so "75:10" reads as 4510 s.
        if (minutes >= 60.0 && !c.captured(1).isEmpty()) return std::nan("");
        if (secs >= 60.0) return std::nan("");
        // For example, "1:02:03.5" gives 3600 + 2 × 60 + 3.5 = 3723.5 s.
        return c.captured(1).toDouble() * 3600.0 + minutes * 60.0 + secs;
    }
    const QRegularExpressionMatch s = seconds.match(text);
    return s.hasMatch() ? number(s.captured(1)) : std::nan("");
}

}  // namespace

int parsePosition(const QString& typed, double fps, int frameCount, QString* error) {
    const QString text = typed.trimmed();
    static const QRegularExpression frameNumber(QStringLiteral(R"(^\d+$)"));
    long long frame = -1;
    if (frameNumber.match(text).hasMatch()) {
        bool ok = false;
        const long long shown = text.toLongLong(&ok);
        // toLongLong fails on a number too long for its type, and "0" lies before the first frame.
        if (!ok || shown < 1) return fail(error, QStringLiteral("Snímky se počítají od 1."));
        frame = shown - 1;
    } else {
        // For example, 00:00:29.040 at 25 fps gives 29.04 s, then floor(29.0405 × 25) =
        // floor(726.0125) = frame 726.
        const double seconds = secondsOf(text);
        if (std::isnan(seconds))
            return fail(error, QStringLiteral("„%1“ není číslo snímku ani čas (např. 726 nebo 00:00:29.040).").arg(text));
        if (!(fps > 0.0) || !std::isfinite(fps))
            return fail(error, QStringLiteral("Video neudává snímkovou frekvenci, zadejte číslo snímku."));
        // Times are shown rounded to the millisecond: half of one is added back, so a copied
        // timecode always leads to the frame it was copied from.
        frame = static_cast<long long>(std::floor((seconds + 0.0005) * fps));
    }
    // A frameCount of 0 means the length is unknown, so only the cap below applies.
    if (frameCount > 0 && frame >= frameCount)
        return fail(error, QStringLiteral("Video má jen %1 snímků.").arg(frameCount));
    // The cap keeps the value within int for the cast that follows.
    if (frame > 1'000'000'000) return fail(error, QStringLiteral("Tak dlouhé video není."));
    return static_cast<int>(frame);
}

QString timecodeOf(int frame, double fps) {
    // With no usable rate, formatTime is given -1.0.
    return CvVideoPlayer::formatTime(fps > 0.0 && std::isfinite(fps) ? frame / fps : -1.0);
}

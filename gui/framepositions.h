#pragma once

#include <QString>

// Positions typed by a person: "726" is frame 726 counted from 1 (as the players show it),
// "00:00:29.040", "0:29.04" or "29,04 s" a time (a comma or a dot before the fraction).
// The frame at that time is the one showing then: the time divided by the frame length,
// rounded down. Returns the frame counted from 0, or -1 with the reason in Czech in `error`
// for text that is no position or lies beyond the video (`frameCount` frames; 0 = unknown).
int parsePosition(const QString& text, double fps, int frameCount, QString* error = nullptr);

// The time of a frame as the players show it and parsePosition reads it back: "00:00:29.040".
QString timecodeOf(int frame, double fps);

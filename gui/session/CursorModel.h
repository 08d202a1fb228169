#pragma once

#include "comparison/TimelineItems.h"

#include <vector>

// The two cursors over the timeline items of a shown result: per side the frame on screen and
// the item it stands in. Frames are whole frame numbers of each video, so a step of one frame
// moves exactly one frame, across item borders too, and every frame from the first to the last
// can be reached in both directions. While `linked`, moving one side places the other in the
// same item at the same relative place.
class CursorModel {
public:
    enum Side { REF = 0, QUERY = 1 };

    CursorModel() = default;
    // `refLength` and `queryLength` are the videos' frame counts; frames stay below them even
    // where an item reaches past a video's end.
    CursorModel(std::vector<tessaly::TimelineItem> items, int refLength, int queryLength);

    const std::vector<tessaly::TimelineItem>& items() const { return timeline; }
    bool empty() const { return timeline.empty(); }

    int frame(Side side) const { return cursors[side].frame; }
    int itemIndex(Side side) const { return cursors[side].index; }
    // Where the cursor stands inside its item: 0 on its first frame, 1 on its last.
    double fraction(Side side) const;
    int lastFrame(Side side) const { return lastFrames[side]; }
    bool atEnd(Side side) const { return empty() || frame(side) >= lastFrame(side); }

    // `frames` frames on (negative: back), held at the video's first and last frame.
    void step(Side side, int frames, bool linked);
    // A click at `position` (0..1 of the item's width) inside item `index`: the frame under it.
    void placeAt(Side side, int index, double position, bool linked);
    // The first or last frame of the item the cursor stands in; from there, of the item before
    // or after.
    void toItemStart(Side side, bool linked);
    void toItemEnd(Side side, bool linked);
    // The video's first or last frame; linked, both videos go to theirs.
    void toFirstFrame(Side side, bool linked);
    void toLastFrame(Side side, bool linked);
    // Frame `frame` of one side (held inside the video); linked, the other side follows.
    void toFrame(Side side, int frame, bool linked);
    // Both sides to these frames, in an item holding both where there is one (a match first).
    void toFrames(int refFrame, int queryFrame);

    static Side other(Side side) { return side == REF ? QUERY : REF; }

private:
    struct Cursor {
        int index = 0;
        int frame = 0;
    };

    static int startOf(const tessaly::TimelineItem& item, Side side);
    static int endOf(const tessaly::TimelineItem& item, Side side);
    int endIn(int index, Side side) const;
    bool validIndex(int index) const { return index >= 0 && index < static_cast<int>(timeline.size()); }
    bool contains(int index, Side side, int frame) const;
    bool passedOverWhenLinked(int index, Side side) const;
    int itemFor(Side side, int frame, int from, bool forwards, bool linked) const;
    int clampFrame(Side side, int frame) const;
    void place(Side side, int index, int frame);
    void follow(Side leader);

    std::vector<tessaly::TimelineItem> timeline;
    int lastFrames[2] = {0, 0};
    Cursor cursors[2];
};

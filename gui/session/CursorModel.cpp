#include "CursorModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using tessaly::TimelineItem;

CursorModel::CursorModel(std::vector<TimelineItem> items, int refLength, int queryLength)
    : timeline(std::move(items)) {
    lastFrames[REF] = std::max(0, refLength - 1);
    lastFrames[QUERY] = std::max(0, queryLength - 1);
    if (empty()) return;
    for (const Side side : {REF, QUERY}) place(side, 0, startOf(timeline[0], side));
}

int CursorModel::startOf(const TimelineItem& item, Side side) { return side == REF ? item.refStart : item.queryStart; }
int CursorModel::endOf(const TimelineItem& item, Side side) { return side == REF ? item.refEnd : item.queryEnd; }

// The last item reaches the video's last frame, which the analysis may have left out of every
// item (the players show one frame more than the walk read).
int CursorModel::endIn(int index, Side side) const {
    const int end = endOf(timeline[index], side);
    return index + 1 == static_cast<int>(timeline.size()) ? std::max(end, lastFrames[side]) : end;
}

bool CursorModel::contains(int index, Side side, int frame) const {
    return validIndex(index) && startOf(timeline[index], side) <= frame && frame <= endIn(index, side);
}

// Where a side is the short side of a lopsided gap, a linked step passes over the item: the
// other side would otherwise race through its long stretch a few frames at a time. The item's
// own frames (if any) stay reachable, as nothing else holds them.
bool CursorModel::passedOverWhenLinked(int index, Side side) const {
    return timeline[index].kind == (side == REF ? TimelineItem::GAP_QUERY : TimelineItem::GAP_REF);
}

// The item a frame belongs to, looked for from `from` in the direction of travel. Two items
// share a frame where a gap too short to hold one collapses onto the next match's first frame.
int CursorModel::itemFor(Side side, int frame, int from, bool forwards, bool linked) const {
    if (contains(from, side, frame)) return from;
    const int count = static_cast<int>(timeline.size());
    const int direction = forwards ? 1 : -1;
    for (const int dir : {direction, -direction}) {
        int fallback = -1;
        for (int i = from + dir; i >= 0 && i < count; i += dir) {
            if (!contains(i, side, frame)) {
                if (fallback >= 0) break;
                continue;
            }
            if (!(linked && passedOverWhenLinked(i, side))) return i;
            if (fallback < 0) fallback = i;
        }
        if (fallback >= 0) return fallback;
    }
    return std::clamp(from, 0, count - 1);
}

int CursorModel::clampFrame(Side side, int frame) const { return std::clamp(frame, 0, lastFrames[side]); }

void CursorModel::place(Side side, int index, int frame) {
    cursors[side].index = index;
    cursors[side].frame = clampFrame(side, frame);
}

double CursorModel::fraction(Side side) const {
    if (empty()) return 0.0;
    const TimelineItem& item = timeline[cursors[side].index];
    const int length = endIn(cursors[side].index, side) - startOf(item, side);
    if (length <= 0) return 0.0;
    return std::clamp(static_cast<double>(frame(side) - startOf(item, side)) / length, 0.0, 1.0);
}

// The other side goes to the leader's item, at the same relative place, rounded up. Counted in
// whole numbers: 15 / 29 * 29 in floating point is a little over 15 and would round to 16.
void CursorModel::follow(Side leader) {
    const Side follower = other(leader);
    const int index = cursors[leader].index;
    const TimelineItem& item = timeline[index];
    // The leader on its video's last frame, inside the last item: both videos are at their end.
    const bool lastItem = index + 1 == static_cast<int>(timeline.size());
    if (lastItem && frame(leader) >= lastFrame(leader) && startOf(item, leader) <= lastFrame(leader)) {
        place(follower, index, lastFrame(follower));
        return;
    }
    const std::int64_t ownLength = endIn(index, leader) - startOf(item, leader);
    const std::int64_t otherLength = endIn(index, follower) - startOf(item, follower);
    std::int64_t offset = 0;
    if (ownLength > 0 && otherLength > 0) {
        const std::int64_t own = std::clamp<std::int64_t>(frame(leader) - startOf(item, leader), 0, ownLength);
        offset = (otherLength * own + ownLength - 1) / ownLength;
    }
    place(follower, index, static_cast<int>(startOf(item, follower) + offset));
}

void CursorModel::step(Side side, int frames, bool linked) {
    if (frames == 0 || empty()) return;
    const int target = clampFrame(side, static_cast<int>(std::clamp<std::int64_t>(
                                            std::int64_t{frame(side)} + frames, INT32_MIN, INT32_MAX)));
    place(side, itemFor(side, target, itemIndex(side), frames > 0, linked), target);
    if (linked) follow(side);
}

void CursorModel::placeAt(Side side, int index, double position, bool linked) {
    if (!validIndex(index)) return;
    const TimelineItem& item = timeline[index];
    const int length = endIn(index, side) - startOf(item, side);
    // The item's width holds length + 1 frames; its right edge belongs to the last of them.
    int offset = 0;
    if (position >= 1.0) offset = length;
    else if (position > 0.0) offset = static_cast<int>(std::floor(position * (length + 1.0)));
    place(side, index, startOf(item, side) + std::clamp(offset, 0, std::max(0, length)));
    if (linked) follow(side);
}

// Already on the item's first frame (or in an item without frames of this side), the start of
// the item before: a repeated press walks back item by item.
void CursorModel::toItemStart(Side side, bool linked) {
    if (empty()) return;
    int index = itemIndex(side);
    while (index > 0 && startOf(timeline[index], side) >= frame(side)) --index;
    const int start = std::min(startOf(timeline[index], side), frame(side));
    place(side, startOf(timeline[index], side) < frame(side) ? index : itemIndex(side), start);
    if (linked) follow(side);
}

// Already on the item's last frame (or in an item without frames of this side), the end of the
// next item: a repeated press walks on item by item, and the last frame is the last item's end.
void CursorModel::toItemEnd(Side side, bool linked) {
    if (empty()) return;
    const int last = static_cast<int>(timeline.size()) - 1;
    int index = itemIndex(side);
    while (index < last && endIn(index, side) <= frame(side)) ++index;
    const int end = endIn(index, side);
    place(side, end > frame(side) ? index : itemIndex(side), std::max(end, frame(side)));
    if (linked) follow(side);
}

void CursorModel::toFirstFrame(Side side, bool linked) {
    if (empty()) return;
    for (const Side moved : {side, other(side)}) {
        if (moved != side && !linked) break;
        place(moved, itemFor(moved, 0, 0, true, false), 0);
    }
}

void CursorModel::toLastFrame(Side side, bool linked) {
    if (empty()) return;
    const int lastItem = static_cast<int>(timeline.size()) - 1;
    for (const Side moved : {side, other(side)}) {
        if (moved != side && !linked) break;
        place(moved, itemFor(moved, lastFrame(moved), lastItem, false, false), lastFrame(moved));
    }
}

void CursorModel::toFrame(Side side, int frame, bool linked) {
    if (empty()) return;
    const int target = clampFrame(side, frame);
    place(side, itemFor(side, target, itemIndex(side), target >= this->frame(side), false), target);
    if (linked) follow(side);
}

void CursorModel::toFrames(int refFrame, int queryFrame) {
    if (empty()) return;
    const int targets[2] = {clampFrame(REF, refFrame), clampFrame(QUERY, queryFrame)};
    int holdingBoth = -1;
    for (int i = 0; i < static_cast<int>(timeline.size()); ++i) {
        if (!contains(i, REF, targets[REF]) || !contains(i, QUERY, targets[QUERY])) continue;
        if (holdingBoth < 0 || timeline[i].kind == TimelineItem::MATCH) holdingBoth = i;
        if (timeline[i].kind == TimelineItem::MATCH) break;
    }
    for (const Side side : {REF, QUERY}) {
        const int index = holdingBoth >= 0 ? holdingBoth
                                           : itemFor(side, targets[side], itemIndex(side), targets[side] >= frame(side), false);
        place(side, index, targets[side]);
    }
}

#pragma once

#include <QMetaType>

// What a person asks of the review, by a key, a button of a control row or a menu entry. The
// session carries out the moves and the playback; the window's table of keys (reviewkeys.h)
// says which key asks what.
enum class ReviewCommand {
    None,
    PlayPause,
    // A control row's ► and ■: which of the two the row shows, whatever plays at the moment.
    Play,
    Stop,
    StepBack,
    StepForward,
    StepBackFast,
    StepForwardFast,
    ItemStart,
    ItemEnd,
    VideoStart,
    VideoEnd,
    PreviousMatch,
    NextMatch,
    ZoomIn,
    ZoomOut,
    ZoomFit,
    ScrollBack,
    ScrollForward,
    CompareSideBySide,
    CompareWipe,
    CompareDifference,
    GoToPosition,
    CopyTimecode,
    SwapVideos,
    ShowShortcuts,
    CancelComparison,
};

Q_DECLARE_METATYPE(ReviewCommand)

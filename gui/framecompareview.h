#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

class QButtonGroup;

// How the query frame lines up with the reference frame: the parts of each frame that show
// the same picture (the active picture inside letter-box bars, or a copy cut to another
// shape), and whether the query is mirrored. Null areas mean the whole frame.
struct FrameAlignment {
    QRect refArea;
    QRect queryArea;
    bool mirrored = false;

    bool operator==(const FrameAlignment& other) const {
        return refArea == other.refArea && queryArea == other.queryArea && mirrored == other.mirrored;
    }
};

// The view of a matched pair the robust method would have chosen: the active pictures of both
// frames, either of them cut to the other common shape or not, the query mirrored or not,
// whichever pair of views looks most alike. Frames of a segment share it, so it is found once
// per segment, not per frame.
FrameAlignment estimateAlignment(const QImage& ref, const QImage& query);

// The two current frames compared: side by side, one over the other with a divider that can be
// dragged (reference left of it, query right), or their difference (black where they agree).
// Inside a matched segment the owner passes the segment's alignment, and the query is shown
// the way the method matched it: the same area, mirrored back when the match was mirrored.
class FrameCompareView : public QWidget {
    Q_OBJECT

public:
    enum Mode { SIDE_BY_SIDE = 0, WIPE = 1, DIFFERENCE = 2 };

    explicit FrameCompareView(QWidget* parent = nullptr);

    void setFrames(const QImage& ref, const QImage& query);
    void setAlignment(const FrameAlignment& alignment);
    const FrameAlignment& alignment() const { return currentAlignment; }
    Mode mode() const { return currentMode; }
    // Where the divider stands, as a share of the picture's width.
    double wipePosition() const { return wipe; }

    // The picture the view shows at `size` (black where no frame reaches). Either frame may be
    // null; a mode needing both then shows the one there is.
    static QImage compose(Mode mode, const QImage& ref, const QImage& query, const FrameAlignment& alignment,
                          const QSize& size, double wipe);
    // Where the frames are drawn inside `size` for wipe and difference: the reference's shape,
    // as large as fits, centred.
    static QRect pictureRect(const QImage& ref, const FrameAlignment& alignment, const QSize& size);

public slots:
    void setMode(int mode);
    void setWipePosition(double share);

signals:
    void modeChanged(int mode);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void recompose();
    void wipeTo(int x);

    QImage refFrame;
    QImage queryFrame;
    FrameAlignment currentAlignment;
    Mode currentMode = SIDE_BY_SIDE;
    double wipe = 0.5;
    QImage composed;
};

// The comparison view with a row of buttons for its three modes ("Vedle sebe", "Prolínání",
// "Rozdíl").
class FrameComparePanel : public QWidget {
    Q_OBJECT

public:
    explicit FrameComparePanel(QWidget* parent = nullptr);

    FrameCompareView* view() const { return compareView; }

private:
    FrameCompareView* compareView;
    QButtonGroup* modes;
};

#pragma once

#include "report/ComparisonPicture.h"

#include <QImage>
#include <QWidget>

#include <vector>

// The comparison picture of the result on screen (the one `compare --matrix` writes: reference
// down, query across, dark = alike, matches in green), fitted to the widget. A click on it asks
// for both players at the pair of moments under the pointer; a cross marks where they stand.
class ComparisonPictureView : public QWidget {
    Q_OBJECT

public:
    explicit ComparisonPictureView(QWidget* parent = nullptr);

    // `refFrames` / `queryFrames`: the frame of each row / column of cells (keyframes or
    // samples), in order; `scale` says how cells became pixels.
    void setPicture(const QImage& picture, const tessaly::PictureScale& scale, std::vector<int> refFrames,
                    std::vector<int> queryFrames);
    void clear();
    bool hasPicture() const { return !picture.isNull(); }

    // Where the picture is drawn inside the widget.
    QRect pictureRect() const;
    // The frames of the cell under widget point `point`; false off the picture.
    bool framesAt(const QPoint& point, int* refFrame, int* queryFrame) const;
    // The widget point of the cell holding this pair of frames; null without a picture.
    QPoint pointOf(int refFrame, int queryFrame) const;

public slots:
    // Moves the cross to where the players stand.
    void setPosition(int refFrame, int queryFrame);

signals:
    void pairClicked(int refFrame, int queryFrame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage picture;
    tessaly::PictureScale scale;
    std::vector<int> refFrames;
    std::vector<int> queryFrames;
    int refPosition = -1;
    int queryPosition = -1;
};

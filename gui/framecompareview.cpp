#include "framecompareview.h"

#include "methods/robust/ActivePicture.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace {

// Side of the grey thumbnails the candidate views are told apart on: coarse enough to ignore
// coding noise, fine enough to see a mirrored picture.
constexpr int THUMB_SIDE = 32;
// The share of the plain view's distance another alignment must come under to be chosen.
constexpr double ALTERNATIVE_SHARE = 0.75;

// An RGB888 image seen as an OpenCV matrix, sharing its pixels.
cv::Mat matOf(const QImage& image) {
    return cv::Mat(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.constBits()),
                   static_cast<size_t>(image.bytesPerLine()));
}

QImage rgbOf(const QImage& image) {
    return image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
}

QRect toQRect(const cv::Rect& r) { return QRect(r.x, r.y, r.width, r.height); }


QRect areaIn(const QImage& image, const QRect& area) {
    return area.isNull() ? image.rect() : area.intersected(image.rect());
}

cv::Mat thumbnailOf(const cv::Mat& grey, const cv::Rect& area, bool mirror) {
    cv::Mat thumb;
    cv::resize(grey(area), thumb, cv::Size(THUMB_SIDE, THUMB_SIDE), 0, 0, cv::INTER_AREA);
    if (mirror) cv::flip(thumb, thumb, 1);
    return thumb;
}

double distanceOf(const cv::Mat& a, const cv::Mat& b) {
    // Levels normalised first, so a brighter or more contrasted copy still looks alike.
    cv::Mat na, nb;
    cv::normalize(a, na, 0, 255, cv::NORM_MINMAX);
    cv::normalize(b, nb, 0, 255, cv::NORM_MINMAX);
    return cv::norm(na, nb, cv::NORM_L1);
}

// The picture of `image` scaled to fit `box` with its shape kept, centred in it.
QRect fitted(const QSize& image, const QRect& box) {
    if (image.isEmpty() || box.isEmpty()) return QRect();
    const QSize size = image.scaled(box.size(), Qt::KeepAspectRatio);
    return QRect(box.x() + (box.width() - size.width()) / 2, box.y() + (box.height() - size.height()) / 2,
                 size.width(), size.height());
}

// The compared area of a frame scaled straight into `target` (mirrored when asked): the frame
// is read where it lies, never copied whole, and the mirroring works on the small picture.
void scaleInto(const QImage& rgbFrame, const QRect& area, bool mirror, cv::Mat target) {
    const QRect part = areaIn(rgbFrame, area);
    const cv::Mat source = matOf(rgbFrame)(cv::Rect(part.x(), part.y(), part.width(), part.height()));
    cv::resize(source, target, target.size(), 0, 0, cv::INTER_LINEAR);
    if (mirror) cv::flip(target, target, 1);
}

cv::Rect cvRectOf(const QRect& r) { return cv::Rect(r.x(), r.y(), r.width(), r.height()); }

}  // namespace

FrameAlignment estimateAlignment(const QImage& ref, const QImage& query) {
    FrameAlignment best;
    if (ref.isNull() || query.isNull()) return best;
    cv::Mat refGrey, queryGrey;
    cv::cvtColor(matOf(rgbOf(ref)), refGrey, cv::COLOR_RGB2GRAY);
    cv::cvtColor(matOf(rgbOf(query)), queryGrey, cv::COLOR_RGB2GRAY);
    const cv::Rect refBox = tessaly::detectActivePicture(refGrey).box;
    const cv::Rect queryBox = tessaly::detectActivePicture(queryGrey).box;
    // As is, the reference cut to the other shape, or the query cut: each as is or mirrored.
    const std::array<std::pair<cv::Rect, cv::Rect>, 3> shapes = {{
        {refBox, queryBox},
        {tessaly::alternativeShape(refBox) & cv::Rect(0, 0, refGrey.cols, refGrey.rows), queryBox},
        {refBox, tessaly::alternativeShape(queryBox) & cv::Rect(0, 0, queryGrey.cols, queryGrey.rows)},
    }};
    double bestDistance = std::numeric_limits<double>::infinity();
    double plainDistance = std::numeric_limits<double>::infinity();
    for (const auto& [refArea, queryArea] : shapes) {
        if (refArea.empty() || queryArea.empty()) continue;
        const cv::Mat refThumb = thumbnailOf(refGrey, refArea, false);
        for (bool mirror : {false, true}) {
            const double distance = distanceOf(refThumb, thumbnailOf(queryGrey, queryArea, mirror));
            const bool plain = refArea == refBox && queryArea == queryBox && !mirror;
            if (plain) plainDistance = distance;
            // Two neighbouring frames of a near symmetric picture look almost as alike mirrored or
            // cut: another view must be clearly better than the frames as they are.
            if (!plain && !(distance < ALTERNATIVE_SHARE * plainDistance)) continue;
            if (distance < bestDistance) {
                bestDistance = distance;
                best.refArea = toQRect(refArea);
                best.queryArea = toQRect(queryArea);
                best.mirrored = mirror;
            }
        }
    }
    // Areas covering the whole frame are the whole frame.
    if (best.refArea == ref.rect()) best.refArea = QRect();
    if (best.queryArea == query.rect()) best.queryArea = QRect();
    return best;
}

QRect FrameCompareView::pictureRect(const QImage& ref, const FrameAlignment& alignment, const QSize& size) {
    if (ref.isNull()) return QRect(QPoint(0, 0), size);
    return fitted(areaIn(ref, alignment.refArea).size(), QRect(QPoint(0, 0), size));
}

QImage FrameCompareView::compose(Mode mode, const QImage& ref, const QImage& query, const FrameAlignment& alignment,
                                 const QSize& size, double wipe) {
    if (size.isEmpty()) return QImage();
    QImage canvas(size, QImage::Format_RGB888);
    canvas.fill(Qt::black);
    cv::Mat out = matOf(canvas);
    const QImage refRgb = ref.isNull() ? QImage() : rgbOf(ref);
    const QImage queryRgb = query.isNull() ? QImage() : rgbOf(query);
    const QSize refPart = refRgb.isNull() ? QSize() : areaIn(refRgb, alignment.refArea).size();
    const QSize queryPart = queryRgb.isNull() ? QSize() : areaIn(queryRgb, alignment.queryArea).size();
    if (mode == SIDE_BY_SIDE || refPart.isEmpty() || queryPart.isEmpty()) {
        const int half = size.width() / 2;
        const QRect left = fitted(refPart, QRect(0, 0, half, size.height()));
        const QRect right = fitted(queryPart, QRect(half, 0, size.width() - half, size.height()));
        if (!left.isEmpty()) scaleInto(refRgb, alignment.refArea, false, out(cvRectOf(left)));
        if (!right.isEmpty()) scaleInto(queryRgb, alignment.queryArea, alignment.mirrored, out(cvRectOf(right)));
        return canvas;
    }
    // Both parts on the same rectangle: the query takes the reference's shape.
    const QRect where = fitted(refPart, QRect(QPoint(0, 0), size));
    if (where.isEmpty()) return canvas;
    cv::Mat shown = out(cvRectOf(where));
    cv::Mat b(shown.size(), CV_8UC3);
    scaleInto(queryRgb, alignment.queryArea, alignment.mirrored, b);
    if (mode == DIFFERENCE) {
        cv::Mat a(shown.size(), CV_8UC3);
        scaleInto(refRgb, alignment.refArea, false, a);
        cv::absdiff(a, b, shown);
        return canvas;
    }
    scaleInto(refRgb, alignment.refArea, false, shown);
    const int divider = std::clamp(static_cast<int>(wipe * where.width() + 0.5), 0, where.width());
    b.colRange(divider, where.width()).copyTo(shown.colRange(divider, where.width()));
    if (divider > 0 && divider < where.width()) shown.col(divider).setTo(cv::Scalar(255, 255, 255));
    return canvas;
}

FrameCompareView::FrameCompareView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(160, 90);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FrameCompareView::setFrames(const QImage& ref, const QImage& query) {
    refFrame = ref;
    queryFrame = query;
    recompose();
}

void FrameCompareView::setAlignment(const FrameAlignment& alignment) {
    if (alignment == currentAlignment) return;
    currentAlignment = alignment;
    recompose();
}

void FrameCompareView::setMode(int mode) {
    if (mode < SIDE_BY_SIDE || mode > DIFFERENCE || mode == currentMode) return;
    currentMode = static_cast<Mode>(mode);
    setCursor(currentMode == WIPE ? Qt::SplitHCursor : Qt::ArrowCursor);
    recompose();
    emit modeChanged(currentMode);
}

void FrameCompareView::setWipePosition(double share) {
    share = std::clamp(share, 0.0, 1.0);
    if (share == wipe) return;
    wipe = share;
    if (currentMode == WIPE) recompose();
}

void FrameCompareView::recompose() {
    composed = compose(currentMode, refFrame, queryFrame, currentAlignment, size(), wipe);
    update();
}

void FrameCompareView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (composed.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(0, 0, composed);
}

void FrameCompareView::resizeEvent(QResizeEvent*) { recompose(); }

void FrameCompareView::wipeTo(int x) {
    const QRect where = pictureRect(refFrame, currentAlignment, size());
    if (where.width() <= 0) return;
    setWipePosition(static_cast<double>(x - where.x()) / where.width());
}

// In wipe mode a press puts the divider under the pointer and a drag carries it along.
void FrameCompareView::mousePressEvent(QMouseEvent* event) {
    if (currentMode == WIPE && event->button() == Qt::LeftButton) wipeTo(event->pos().x());
}

void FrameCompareView::mouseMoveEvent(QMouseEvent* event) {
    if (currentMode == WIPE && (event->buttons() & Qt::LeftButton)) wipeTo(event->pos().x());
}

FrameComparePanel::FrameComparePanel(QWidget* parent)
    : QWidget(parent), compareView(new FrameCompareView(this)), modes(new QButtonGroup(this)) {
    auto* buttons = new QHBoxLayout;
    const char* const names[] = {"Vedle sebe", "Prolínání", "Rozdíl"};
    const char* const tips[] = {"Snímky vedle sebe (1)", "Kontrolní vlevo, analyzovaný vpravo od posuvné hrany (2)",
                                "Rozdíl snímků: černá, kde se shodují (3)"};
    for (int mode = FrameCompareView::SIDE_BY_SIDE; mode <= FrameCompareView::DIFFERENCE; ++mode) {
        auto* button = new QToolButton(this);
        button->setText(QString::fromUtf8(names[mode]));
        button->setToolTip(QString::fromUtf8(tips[mode]));
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setObjectName(QStringLiteral("btnCompareMode%1").arg(mode));
        modes->addButton(button, mode);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    modes->button(compareView->mode())->setChecked(true);
    connect(modes, &QButtonGroup::idClicked, compareView, &FrameCompareView::setMode);
    connect(compareView, &FrameCompareView::modeChanged, this, [this](int mode) { modes->button(mode)->setChecked(true); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttons);
    layout->addWidget(compareView, 1);
}

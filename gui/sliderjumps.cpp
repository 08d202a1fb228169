#include "sliderjumps.h"

#include <QProxyStyle>
#include <QSlider>

namespace {

// The style's own answer for everything but the buttons that set the value where pressed.
class JumpToClickStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
        if (hint == QStyle::SH_Slider_PageSetButtons) return Qt::NoButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

void makeSliderJumpToClicks(QSlider* slider) {
    // A proxy of the slider's current style, owned by the slider: the look stays the same.
    auto* style = new JumpToClickStyle(slider->style()->objectName());
    style->setParent(slider);
    slider->setStyle(style);
    slider->setFocusPolicy(Qt::StrongFocus);
}

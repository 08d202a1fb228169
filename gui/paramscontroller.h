#pragma once

#include "comparison/ComparisonPipeline.h"

#include <QWidget>

class QTimer;

namespace Ui {
class ParamsController;
}

// The comparison sensitivity slider and the choice of the matching method beside it. Every settled change of the value tells the window to
// compare again, once: letting go of the handle at once, any other change (a click on the
// groove, a key, the wheel) once the value has stood still for a moment, so that holding a key
// or spinning the wheel does not start a comparison per step.
class ParamsController : public QWidget {
    Q_OBJECT

public:
    // How long the value must stand still before a change other than a drag counts.
    static constexpr int SETTLE_DELAY_MS = 300;

    explicit ParamsController(QWidget* parent = nullptr);
    ~ParamsController() override;

    // The slider's value as a fraction, 0.0 to 1.0.
    double sensitivity() const;
    // 1 - sensitivity: the most a normalised keyframe distance may be for the pair to count as
    // alike.
    double similarityThreshold() const;
    double maxDeviation() const;
    double minLength() const;
    // The method chosen in the combo box, which lists the registered matching methods in the
    // order of their registration; the first unless a person chose otherwise.
    tessaly::ComparisonMethod method() const;
    const tessaly::MatchingMethod& matchingMethod() const;
    // Chooses a method as a person would (methodChanged follows when it is another).
    void setMethod(tessaly::ComparisonMethod method);

signals:
    void paramValueChanged();
    // Another method was chosen. Unlike a new sensitivity it leaves the results of the other
    // method valid.
    void methodChanged();

private slots:
    void on_comboMethod_currentIndexChanged(int index);
    void on_horizontalSlider_valueChanged(int value);
    void on_horizontalSlider_sliderReleased();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void offerMethods();
    void reportChange();
    void reportIfChanged();

    Ui::ParamsController* ui;
    QTimer* settleTimer;
    // The slider value the last report was about: a value that comes back to it is no change.
    int reportedValue;
};

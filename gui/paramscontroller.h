#pragma once

#include <QWidget>

namespace Ui {
class ParamsController;
}

// The comparison sensitivity slider. Moving it only updates the shown value; letting go of
// the handle tells the window to compare again.
class ParamsController : public QWidget {
    Q_OBJECT

public:
    explicit ParamsController(QWidget* parent = nullptr);
    ~ParamsController() override;

    // 1 - sensitivity: the most a normalised keyframe distance may be for the pair to count as
    // alike.
    double similarityThreshold() const;
    double maxDeviation() const;
    double minLength() const;

signals:
    void paramValueChanged();

private slots:
    void on_horizontalSlider_valueChanged(int value);
    void on_horizontalSlider_sliderReleased();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    double sensitivity() const;

    Ui::ParamsController* ui;
};

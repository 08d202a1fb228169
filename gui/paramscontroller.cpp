#include "paramscontroller.h"
#include "ui_paramscontroller.h"

#include "ComparisonPipeline.h"

#include <QKeyEvent>

ParamsController::ParamsController(QWidget* parent) : QWidget(parent), ui(new Ui::ParamsController) {
    ui->setupUi(this);
    on_horizontalSlider_valueChanged(ui->horizontalSlider->value());
}

ParamsController::~ParamsController() {
    delete ui;
}

double ParamsController::sensitivity() const {
    return static_cast<double>(ui->horizontalSlider->value()) / ui->horizontalSlider->maximum();
}

double ParamsController::similarityThreshold() const {
    return tessaly::ComparisonSettings::similarityThresholdFor(sensitivity());
}

double ParamsController::maxDeviation() const {
    return tessaly::ComparisonSettings::DEFAULT_MAX_DEVIATION;
}

double ParamsController::minLength() const {
    return tessaly::ComparisonSettings::DEFAULT_MIN_LENGTH;
}

void ParamsController::on_horizontalSlider_valueChanged(int) {
    ui->labelSensitivityValue->setText(QString::asprintf("%.2f", sensitivity()));
}

void ParamsController::on_horizontalSlider_sliderReleased() {
    emit paramValueChanged();
}

void ParamsController::keyReleaseEvent(QKeyEvent*) {
    // Swallowed: the arrow keys that move the slider must not also step the videos in the
    // main window, which listens for key releases.
}

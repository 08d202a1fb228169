#include "paramscontroller.h"
#include "ui_paramscontroller.h"

#include "comparison/ComparisonPipeline.h"
#include "sliderjumps.h"

#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStringList>
#include <QTimer>

ParamsController::ParamsController(QWidget* parent)
    : QWidget(parent), ui(new Ui::ParamsController), settleTimer(new QTimer(this)) {
    ui->setupUi(this);
    offerMethods();
    makeSliderJumpToClicks(ui->horizontalSlider);
    // A pixel at least for every value, so that a click sets the value under it, however long the
    // methods' names make the row's other controls.
    QSlider* slider = ui->horizontalSlider;
    const int handle = slider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, slider);
    slider->setMinimumWidth(handle + slider->maximum() - slider->minimum() + 1);
    // One direction for every method.
    const QString direction = QStringLiteral(
        "Citlivost porovnání, stejně pro obě metody: vpravo (vyšší hodnota) je přísnější, najde méně a "
        "kratších shod; vlevo je volnější, najde více a delších shod. 0,50 je výchozí hodnota každé metody.");
    ui->horizontalSlider->setToolTip(direction);
    ui->labelSensitivityValue->setToolTip(direction);
    ui->labelSensitivity->setToolTip(direction);
    reportedValue = ui->horizontalSlider->value();
    settleTimer->setSingleShot(true);
    settleTimer->setInterval(SETTLE_DELAY_MS);
    connect(settleTimer, &QTimer::timeout, this, &ParamsController::reportIfChanged);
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

// The control's own tooltip explains every method, a line each; each entry explains its own.
void ParamsController::offerMethods() {
    const QSignalBlocker quiet(ui->comboMethod);
    QStringList explanations;
    for (const tessaly::MatchingMethod* method : tessaly::matchingMethods().list()) {
        const tessaly::MethodPresentation& about = method->presentation();
        const QString name = QString::fromStdString(about.displayName);
        const QString tip = QString::fromStdString(about.toolTip);
        ui->comboMethod->addItem(name, QString::fromStdString(about.name));
        ui->comboMethod->setItemData(ui->comboMethod->count() - 1, tip, Qt::ToolTipRole);
        explanations << name + QStringLiteral(": ") + tip;
    }
    ui->comboMethod->setToolTip(explanations.join(QLatin1Char('\n')));
}

const tessaly::MatchingMethod& ParamsController::matchingMethod() const {
    return tessaly::matchingMethods().byName(ui->comboMethod->currentData().toString().toStdString());
}

tessaly::ComparisonMethod ParamsController::method() const { return matchingMethod().id(); }

void ParamsController::setMethod(tessaly::ComparisonMethod method) {
    const int index = ui->comboMethod->findData(QString::fromLatin1(method.name()));
    if (index >= 0) ui->comboMethod->setCurrentIndex(index);
}

void ParamsController::on_comboMethod_currentIndexChanged(int) { emit methodChanged(); }

void ParamsController::on_horizontalSlider_valueChanged(int) {
    ui->labelSensitivityValue->setText(QString::asprintf("%.2f", sensitivity()));
    // A drag reports on release; anything else once the value has settled.
    if (!ui->horizontalSlider->isSliderDown()) settleTimer->start();
}

void ParamsController::on_horizontalSlider_sliderReleased() {
    settleTimer->stop();
    reportChange();
}

void ParamsController::reportIfChanged() {
    if (ui->horizontalSlider->value() != reportedValue) reportChange();
}

void ParamsController::reportChange() {
    reportedValue = ui->horizontalSlider->value();
    emit paramValueChanged();
}

void ParamsController::keyReleaseEvent(QKeyEvent*) {
    // Swallowed: the arrow keys that move the slider must not also step the videos in the
    // main window, which listens for key releases.
}

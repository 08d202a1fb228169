#include "progressindicator.h"
#include "ui_progressindicator.h"

#include <QPainter>

ProgressIndicator::ProgressIndicator(QWidget* parent) : QWidget(parent), ui(new Ui::ProgressIndicator) {
    ui->setupUi(this);
    hide();
}

ProgressIndicator::~ProgressIndicator() {
    delete ui;
}

void ProgressIndicator::setText(const QString& text) {
    ui->label->setText(text);
}

QString ProgressIndicator::text() const {
    return ui->label->text();
}

void ProgressIndicator::paintEvent(QPaintEvent*) {
    // A dither rather than a plain translucent fill: every other pixel stays as it was, so the
    // widgets underneath remain recognisable while being clearly out of reach.
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QColor(0, 0, 0, 222), Qt::Dense4Pattern));
    painter.drawRect(0, 0, width(), height());
}

#pragma once

#include <QString>
#include <QWidget>

namespace Ui {
class ProgressIndicator;
}

// A dark, half-transparent overlay with a centred text, shown over the window while a
// comparison runs. It starts hidden.
class ProgressIndicator : public QWidget {
    Q_OBJECT

public:
    explicit ProgressIndicator(QWidget* parent = nullptr);
    ~ProgressIndicator() override;

    void setText(const QString& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ui::ProgressIndicator* ui;
};

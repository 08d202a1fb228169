#pragma once

#include <QLabel>

// A one-line label that ends its text with "…" where the window is too narrow for all of it,
// rather than wrapping onto a line the layout has no room for; the whole text is its tooltip
// then. text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // The text as painted now.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

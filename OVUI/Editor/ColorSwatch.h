#pragma once

#include "OVModels/SessionColor.h"

#include <QAbstractButton>

#include <optional>

// One colour choice of the editor: a filled circle, ringed while it is the
// session's colour. No colour is drawn as a faint grey circle.
class ColorSwatch : public QAbstractButton {
    Q_OBJECT
public:
    ColorSwatch(std::optional<SessionColor> color, QWidget* parent = nullptr);

    std::optional<SessionColor> color() const { return m_color; }
    bool isCurrent() const { return m_current; }
    void setCurrent(bool current);
    QSize sizeHint() const override { return {20, 20}; }

    // "Default", or the colour's name with a capital first letter (translated).
    static QString helpText(std::optional<SessionColor> color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<SessionColor> m_color;
    bool m_current = false;
};

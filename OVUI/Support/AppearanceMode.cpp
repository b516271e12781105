#include "OVUI/Support/AppearanceMode.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

QString AppearanceModes::rawValue(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::light:
        return QStringLiteral("light");
    case AppearanceMode::dark:
        return QStringLiteral("dark");
    case AppearanceMode::system:
        break;
    }
    return QStringLiteral("system");
}

std::optional<AppearanceMode> AppearanceModes::fromRawValue(const QString& raw)
{
    for (AppearanceMode mode : allCases) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

namespace {

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2e);
    const QColor base(0x1e, 0x1e, 0x20);
    const QColor text(0xe8, 0xe8, 0xea);
    const QColor disabledText(0x80, 0x80, 0x86);
    // Secondary text (descriptions, captions, the target under a name) reads at
    // 4.5:1 or more on both the window and the fields.
    const QColor secondaryText(0x9c, 0x9c, 0xa2);
    const QColor accent(0x0a, 0x84, 0xff);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, secondaryText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Light, window.lighter(150));
    p.setColor(QPalette::Midlight, window.lighter(125));
    p.setColor(QPalette::Mid, window.darker(120));
    p.setColor(QPalette::Dark, window.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

// Fusion's light palette, built here rather than asked of the style: the style's
// standard palette is the desktop's (a GTK theme such as Adwaita-dark gives a
// dark one), and a light theme the user chose must not follow the desktop.
QPalette lightPalette()
{
    const QColor window(0xef, 0xef, 0xef);
    const QColor dark = window.darker(150);
    const QColor mid = window.darker(130);
    const QColor shadow = dark.darker(135);
    const QColor disabledText(0xbe, 0xbe, 0xbe);
    QPalette p(Qt::black, window, window.lighter(150), dark, mid, Qt::black, Qt::white);
    p.setColor(QPalette::Midlight, mid.lighter(110));
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::Shadow, shadow);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf7));
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::Link, Qt::blue);
    p.setColor(QPalette::LinkVisited, Qt::magenta);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Dark, QColor(0xbe, 0xbe, 0xbe));
    p.setColor(QPalette::Disabled, QPalette::Shadow, shadow.lighter(150));
    p.setColor(QPalette::Active, QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    p.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x91, 0x91, 0x91));
    // Fusion's own grey is too faint for text that must be read.
    p.setColor(QPalette::PlaceholderText, QColor(0x63, 0x63, 0x66));
    return p;
}

double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The desktop's palette may carry a faint secondary colour (often the text
// colour at half opacity): move it towards the text colour until it reads at
// 4.5:1 on the window.
QPalette withReadableSecondary(QPalette p)
{
    const QColor window = p.color(QPalette::Window);
    const QColor text = p.color(QPalette::WindowText);
    QColor secondary = p.color(QPalette::PlaceholderText);
    // A translucent colour is seen over the window.
    const double a = secondary.alphaF();
    secondary = QColor::fromRgbF(float(secondary.redF() * a + window.redF() * (1 - a)),
                                 float(secondary.greenF() * a + window.greenF() * (1 - a)),
                                 float(secondary.blueF() * a + window.blueF() * (1 - a)));
    for (int step = 0; step < 20 && contrast(secondary, window) < 4.5; ++step)
        secondary = QColor::fromRgbF(float(secondary.redF() * 0.85 + text.redF() * 0.15),
                                     float(secondary.greenF() * 0.85 + text.greenF() * 0.15),
                                     float(secondary.blueF() * 0.85 + text.blueF() * 0.15));
    p.setColor(QPalette::PlaceholderText, secondary);
    return p;
}

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

// On a dark window Fusion draws edges in the window colour made darker, which
// all but vanishes: the search field, menus and the pressed segment of a switch
// get an edge of this grey instead (3:1 against the window).
const QColor darkEdge(0x7c, 0x7c, 0x82);

// Fusion outlines check boxes and radio buttons in the window colour made darker:
// on a dark window that outline is as dark as the box itself, and an unchecked
// box or radio button all but disappears. Under a dark palette the indicators are
// drawn as if the window were lighter, which gives them a visible rim; the fill
// and the check mark keep their colours.
class OrvalisStyle : public QProxyStyle {
public:
    OrvalisStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (option && isDark(option->palette) && drawDarkEdge(element, option, painter))
            return;
        const bool indicator = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton;
        if (!indicator || !option || option->palette.color(QPalette::Window).lightness() >= 128) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QColor rimBase = option->palette.color(QPalette::Window).lighter(230);
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton lighter(*button);
            lighter.palette.setColor(QPalette::Window, rimBase);
            QProxyStyle::drawPrimitive(element, &lighter, painter, widget);
        } else {
            QStyleOption lighter(*option);
            lighter.palette.setColor(QPalette::Window, rimBase);
            QProxyStyle::drawPrimitive(element, &lighter, painter, widget);
        }
    }

    // Room around a push button's text, in both languages (the Russian labels
    // are longer and Fusion's margin leaves them touching the edge).
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        if (type == CT_PushButton) {
            const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
            if (button && !button->text.isEmpty())
                result.setWidth(qMax(result.width(), size.width() + 2 * pushButtonPadding));
        }
        return result;
    }

    static constexpr int pushButtonPadding = 14;

private:
    static bool drawDarkEdge(PrimitiveElement element, const QStyleOption* option, QPainter* painter)
    {
        const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        switch (element) {
        case PE_IndicatorRadioButton: {
            // Fusion rims a radio button in a shade of the window: an unselected one
            // is a dark disc on a dark window. Here it gets the edge grey.
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            const qreal side = std::min(r.width(), r.height());
            const QRectF circle(r.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
            const bool focused = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
            painter->setPen(QPen(focused ? option->palette.color(QPalette::Highlight) : darkEdge, 1));
            painter->setBrush(option->palette.color(QPalette::Base));
            painter->drawEllipse(circle);
            if (option->state & State_On) {
                const qreal dot = side * 0.45;
                painter->setPen(Qt::NoPen);
                painter->setBrush(option->palette.color(
                    (option->state & State_Enabled) ? QPalette::Active : QPalette::Disabled, QPalette::Text));
                painter->drawEllipse(QRectF(circle.center() - QPointF(dot / 2, dot / 2), QSizeF(dot, dot)));
            }
            painter->restore();
            return true;
        }
        case PE_FrameLineEdit: {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            const bool focused = option->state & State_HasFocus;
            painter->setPen(QPen(focused ? option->palette.color(QPalette::Highlight) : darkEdge, 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(r, 2, 2);
            painter->restore();
            return true;
        }
        case PE_PanelMenu:
            painter->save();
            painter->fillRect(option->rect, option->palette.color(QPalette::Base).lighter(108));
            painter->setPen(QPen(darkEdge, 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
            painter->restore();
            return true;
        case PE_FrameMenu:
            painter->save();
            painter->setPen(QPen(darkEdge, 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(r);
            painter->restore();
            return true;
        case PE_PanelButtonTool:
            if (!(option->state & (State_On | State_Sunken)))
                return false;
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            {
                QColor fill = option->palette.color(QPalette::WindowText);
                fill.setAlphaF(0.2f);
                painter->setBrush(fill);
                painter->setPen(QPen(darkEdge, 1));
                painter->drawRoundedRect(r, 3, 3);
            }
            painter->restore();
            return true;
        default:
            return false;
        }
    }
};

// The widget classes a platform theme may give palettes of their own. Qt drops
// them when the application palette changes, but a desktop theme change can
// bring them back while a forced light or dark palette stays: fields, buttons
// and labels would then open in the desktop's colours inside a window of ours.
constexpr const char* themedClasses[] = {"QAbstractButton",   "QToolButton", "QCheckBox", "QRadioButton",
                                         "QComboBox",         "QLineEdit",   "QTextEdit", "QTextControl",
                                         "QAbstractItemView", "QHeaderView", "QTabBar",   "QLabel",
                                         "QMessageBoxLabel",  "QGroupBox",   "QMenu",     "QMenuBar"};

void overrideClassPalettes()
{
    const QPalette chosen = QApplication::palette();
    for (const char* className : themedClasses)
        if (QApplication::palette(className) != chosen)
            QApplication::setPalette(chosen, className);
}

AppearanceMode chosenMode = AppearanceMode::system;

// The desktop's palette: as it was before we gave the application one, then as
// the desktop's theme gives it after each change, so that "system" follows it.
QPalette& desktopPalette()
{
    static QPalette palette = QApplication::palette();
    return palette;
}

// Applies the chosen appearance again after the desktop changes its theme; the
// change reaches every window, the palette is applied once for all of them.
class DesktopThemeFollower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ThemeChange && watched->isWindowType() && !m_pending) {
            m_pending = true;
            QTimer::singleShot(0, this, [this] {
                m_pending = false;
                // The style's standard palette is the one the desktop's theme gives
                // now; the application's own stays as we set it.
                desktopPalette() = QApplication::style()->standardPalette();
                AppearanceModes::apply(chosenMode);
            });
        }
        return false;
    }

private:
    bool m_pending = false;
};

}  // namespace

void AppearanceModes::apply(AppearanceMode mode)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    chosenMode = mode;
    // Taken before the first palette of ours replaces it.
    desktopPalette();
    static QPointer<DesktopThemeFollower> follower;
    if (!follower) {
        follower = new DesktopThemeFollower(app);
        app->installEventFilter(follower);
    }
    if (!dynamic_cast<OrvalisStyle*>(app->style()))
        QApplication::setStyle(new OrvalisStyle);
    QPalette palette;
    switch (mode) {
    case AppearanceMode::system:
        palette = withReadableSecondary(desktopPalette());
        break;
    case AppearanceMode::light:
        palette = lightPalette();
        break;
    case AppearanceMode::dark:
        palette = darkPalette();
        break;
    }
    // The same palette again would still be handed to every widget.
    if (palette != QApplication::palette())
        QApplication::setPalette(palette);
    // Under "system" the desktop's own palettes for some classes are its look.
    if (mode != AppearanceMode::system)
        overrideClassPalettes();
}

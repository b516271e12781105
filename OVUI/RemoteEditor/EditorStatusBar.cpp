/*
 * Builds the strip under the editor: a row holding the spinner, the Cancel button, an elided
 * message, the caret position, the Wrap checkbox and the language box, beneath a one-pixel line.
 * The user's clicks and choices reach the owner through the std::function members, called only
 * when set, while the setters called from code change the widgets without calling them.
 * retranslate() rewrites every text on each language switch, the message included when it was
 * given as a function, and applyColors() dims the two labels again after each palette change.
 */
#include "OVUI/RemoteEditor/EditorStatusBar.h"

#include "OVL10n/L10n.h"
#include "OVUI/Support/BusySpinner.h"
#include "OVUI/Support/PlainText.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

// A one-line label that cuts its text at the end with "…" instead of growing.
class EditorStatusBar::ElidedLabel : public QLabel {
public:
    // The Ignored horizontal policy lets the layout shrink the label below its text's width, so it
    // takes only the stretch space that is left.
    explicit ElidedLabel(QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(0);
    }

protected:
    // Only the painting is cut: text() keeps the full message, which message() and the tooltip
    // return.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
};

namespace {

// Two points smaller with a floor of 8: a base of 13 gives 11, and 10 or 9 give 8.
QFont smallFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(std::max(base.pointSizeF() - 2, 8.0));
    return font;
}

}  // namespace

EditorStatusBar::EditorStatusBar(QWidget* parent)
    : QWidget(parent), m_spinner(new BusySpinner(12, this)), m_cancel(new QPushButton(this)),
      m_message(new ElidedLabel(this)), m_caret(new QLabel(this)), m_wrap(new QCheckBox(this)),
      m_language(new QComboBox(this))
{
    const QFont small = smallFont(QApplication::font());
    m_message->setFont(small);
    m_cancel->setObjectName(QStringLiteral("editor-cancel-wait"));
    m_cancel->setFont(small);
    m_cancel->setFlat(true);
    // Clicking Cancel takes no keyboard focus away from whatever has it.
    m_cancel->setFocusPolicy(Qt::NoFocus);
    // Both stay hidden until setWaiting(true).
    m_spinner->hide();
    m_cancel->hide();
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (onCancel)
            onCancel();
    });
    m_caret->setTextFormat(Qt::PlainText);
    // Fixed-pitch digits keep the caret label from changing width as the numbers change, at the
    // same size as the other small texts.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(small.pointSizeF());
    m_caret->setFont(digits);
    m_wrap->setFont(small);
    m_language->setFont(small);
    m_language->setFrame(false);
    m_language->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Items follow the order of SyntaxLanguages::all(), which retranslate() and selectLanguage()
    // rely on by index; their texts are filled in by retranslate().
    for (const SyntaxLanguage language : SyntaxLanguages::all())
        m_language->addItem(QString(), SyntaxLanguages::rawValue(language));
    // Called once here so the texts exist before the first language switch.
    retranslate();
    connect(&L10n::shared(), &L10n::languageChanged, this, &EditorStatusBar::retranslate);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setFixedHeight(1);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 6, 0);
    row->setSpacing(12);
    row->addWidget(m_spinner);
    row->addWidget(m_cancel);
    row->addWidget(m_message, 1);
    row->addWidget(m_caret);
    row->addWidget(m_wrap);
    row->addWidget(m_language);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(separator);
    column->addLayout(row, 1);

    // activated() is the user's choice only; setCurrentIndex() from code is silent.
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        // An item whose raw value names no language calls nothing.
        const std::optional<SyntaxLanguage> language = SyntaxLanguages::fromRawValue(
            m_language->itemData(index).toString());
        if (language && onLanguageChange)
            onLanguageChange(*language);
    });
    // clicked(), unlike toggled(), is not sent by setChecked() from code.
    connect(m_wrap, &QCheckBox::clicked, this, [this](bool checked) {
        if (onWrapChange)
            onWrapChange(checked);
    });
    setAutoFillBackground(true);
    applyColors();
}

QLabel* EditorStatusBar::messageLabel() const
{
    return m_message;
}

void EditorStatusBar::setWaiting(bool waiting)
{
    m_waiting = waiting;
    m_spinner->setVisible(waiting);
    m_cancel->setVisible(waiting);
}

QString EditorStatusBar::message() const
{
    return m_message->text();
}

void EditorStatusBar::setMessage(const QString& message)
{
    // The fixed string is wrapped in a function that returns it unchanged, so a language switch
    // leaves it as given.
    setMessage([message] { return message; });
}

void EditorStatusBar::setMessage(MessageText text)
{
    m_messageText = std::move(text);
    // An empty function shows an empty message.
    const QString message = m_messageText ? m_messageText() : QString();
    m_message->setText(message);
    // The escaped tooltip shows the whole message literally, even where the label has cut it.
    m_message->setToolTip(message.toHtmlEscaped());
}

QString EditorStatusBar::caret() const
{
    return m_caret->text();
}

void EditorStatusBar::setCaret(int line, int column)
{
    m_line = line;
    m_column = column;
    // The numbers are kept so that retranslate() can word them again.
    m_caret->setText(L(QStringLiteral("Ln %@, Col %@"), line, column));
}

void EditorStatusBar::retranslate()
{
    setCaret(m_line, m_column);
    m_wrap->setText(L(QStringLiteral("Wrap")));
    m_cancel->setText(PlainText::mnemonicFree(L(QStringLiteral("Cancel"))));
    const auto& all = SyntaxLanguages::all();
    // Bounded by both counts, so the combo's items and all() cannot be read past either end.
    for (int i = 0; i < m_language->count() && i < int(all.size()); ++i) {
        const SyntaxLanguage language = all[size_t(i)];
        m_language->setItemText(i, SyntaxLanguages::isDisplayNameTranslated(language)
                                       ? L(SyntaxLanguages::displayName(language))
                                       : SyntaxLanguages::displayName(language));
    }
    // The stored function is moved into setMessage and back into m_messageText, which runs it
    // again in the new language.
    if (m_messageText)
        setMessage(std::move(m_messageText));
}

void EditorStatusBar::selectLanguage(SyntaxLanguage language)
{
    const auto& all = SyntaxLanguages::all();
    // The combo index is the language's position in all(), the same order the constructor added
    // the items in.
    const auto found = std::find(all.begin(), all.end(), language);
    m_language->setCurrentIndex(int(found - all.begin()));
}

void EditorStatusBar::applyColors()
{
    // The secondary text colour: the palette's text, dimmed.
    for (QLabel* label : {static_cast<QLabel*>(m_message), m_caret}) {
        QPalette palette = label->palette();
        // Read from the bar's palette, not the label's, so that repeated calls do not dim the
        // colour by 0.7 again each time.
        QColor color = this->palette().color(QPalette::WindowText);
        color.setAlphaF(0.7f);
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
}

void EditorStatusBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Palette changes are watched so that the dimmed colour follows the new window text colour.
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

/*
 * Builds the dialog for one askpass question from ssh. The static text functions turn a question
 * into its title, message and prompt. The constructor lays out the icon, text, optional field,
 * optional save box and buttons according to the question's kind. It then sets every text inside a
 * language-follow callback so the texts are rebuilt when the language changes. fitToScreen gives
 * the window a fixed size measured from its content. After the dialog closes, answer() reads the
 * field and the save box, and maker() is how a presenter creates these dialogs.
 */
#include "OVUI/AskpassDialogs.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"
#include "OVPlatform/Core/TextTrim.h"
#include "OVUI/Support/Alerts.h"
#include "OVUI/Support/PlainText.h"
#include "OVUI/Support/PromptTextView.h"
#include "OVUI/Support/SymbolIcons.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QMainWindow>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// ssh's own closing question, which is removed from a host-key prompt so that only the dialog's
// own question is asked.
const QString kHostKeyQuestion = QStringLiteral("Are you sure you want to continue connecting (yes/no/[fingerprint])?");

// Prompt text can be selected and copied with the mouse, and it wraps rather than widening the
// dialog.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    QLabel* label = PlainText::label(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// Password and passphrase share the masked field, the key icon, the optional save box and the
// Connect button.
bool isSecret(const AskpassPromptKind& kind)
{
    return kind.is<AskpassPromptKind::Password>() || kind.is<AskpassPromptKind::Passphrase>();
}

// The answering button first.
QStringList buttonTitles(const AskpassPromptKind& k)
{
    if (isSecret(k))
        return {L("Connect"), L("Cancel")};
    if (k.is<AskpassPromptKind::HostKeyConfirmation>())
        return {L("Trust and Connect"), L("Cancel")};
    if (k.is<AskpassPromptKind::Confirm>())
        return {L("Allow"), L("Deny")};
    // A notice has only one button, so closing it any other way still rejects it, and its answer
    // is none.
    if (k.is<AskpassPromptKind::Notice>())
        return {L("OK")};
    return {L("Send"), L("Cancel")};
}

}  // namespace

QString AskpassDialog::messageText(const AskpassQuestion& q)
{
    const auto& k = q.kind;
    // On a retry the failure message replaces the session name, so the user sees why the question
    // came back.
    if (k.is<AskpassPromptKind::Password>())
        return q.isRetry ? L("Authentication failed — try again") : L("Password for “%@”", q.sessionName);
    if (k.is<AskpassPromptKind::Passphrase>())
        return q.isRetry ? L("Authentication failed — try again") : L("Key passphrase for “%@”", q.sessionName);
    if (k.is<AskpassPromptKind::HostKeyConfirmation>())
        return L("Unknown host key for “%@”", q.sessionName);
    // For these kinds the session name is the whole message; ssh's prompt below it carries the
    // actual question.
    if (k.is<AskpassPromptKind::Confirm>() || k.is<AskpassPromptKind::Notice>())
        return q.sessionName;
    return L("“%@” asks:", q.sessionName);
}

QString AskpassDialog::titleText(const AskpassQuestion& q)
{
    const auto& k = q.kind;
    if (k.is<AskpassPromptKind::Password>()) {
        // ssh names the account it signs in to ("me@host's password:"): the title
        // says which, even when a jump host asks first.
        static const QRegularExpression account(QStringLiteral("^\\s*([^\\s']+@[^\\s']+)'s password"));
        const QRegularExpressionMatch match = account.match(q.prompt);
        // For example, "root@gateway's password:" gives "Password for root@gateway". An account
        // longer than 200 characters falls back to the session name so that the title stays short.
        if (match.hasMatch() && match.capturedLength(1) <= 200)
            return L("Password for %@", match.captured(1));
        return L("Password for “%@”", q.sessionName);
    }
    if (k.is<AskpassPromptKind::Passphrase>())
        return L("Key passphrase for “%@”", q.sessionName);
    return messageText(q);
}

QString AskpassDialog::informativeText(const AskpassQuestion& q)
{
    const QString prompt = TextTrim::whiteSpaceAndLineBreaks(q.prompt);
    if (!q.kind.is<AskpassPromptKind::HostKeyConfirmation>())
        return prompt;
    // For example, the fingerprint text followed by ssh's yes/no question becomes the fingerprint
    // text, a blank line, and then the dialog's own trust question.
    QString stripped = prompt;
    stripped.remove(kHostKeyQuestion);
    return TextTrim::whiteSpaceAndLineBreaks(stripped) + QStringLiteral("\n\n")
           + L("Trust this host and remember its key in ~/.ssh/known_hosts?");
}

AskpassDialog::AskpassDialog(const AskpassQuestion& q, QWidget* parent) : AskpassQuestionDialog(parent)
{
    setObjectName(QStringLiteral("askpass-dialog"));
    Alerts::frameAsDialog(this);
    const auto& k = q.kind;

    auto* outer = new QHBoxLayout(this);
    outer->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("askpass-icon"));
    QIcon image;
    if (isSecret(k))
        image = SymbolIcons::icon(QStringLiteral("key.fill"));
    else if (k.is<AskpassPromptKind::HostKeyConfirmation>())
        image = SymbolIcons::icon(QStringLiteral("exclamationmark.triangle.fill"));
    else
        image = windowIcon().isNull() ? style()->standardIcon(QStyle::SP_MessageBoxQuestion) : windowIcon();
    // Secrets show a key and host keys show a warning triangle; other kinds use the window icon,
    // or the style's question icon when there is none.
    icon->setPixmap(image.pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    outer->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    outer->addLayout(column, 1);

    m_message = plainLabel(QString(), this);
    m_message->setObjectName(QStringLiteral("askpass-message"));
    QFont bold = m_message->font();
    bold.setBold(true);
    m_message->setFont(bold);
    column->addWidget(m_message);

    // The session's name may be one long word: it wraps where the prompt decides
    // the width, and never widens the question by itself.
    m_message->setMinimumWidth(1);
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_informative = new PromptTextView(this);
    m_informative->setObjectName(QStringLiteral("askpass-informative"));
    column->addWidget(m_informative);

    // Host-key, confirm and notice questions get no field, so their accepted answer carries an
    // empty value.
    if (isSecret(k) || k.is<AskpassPromptKind::Other>()) {
        m_field = new QLineEdit(this);
        m_field->setObjectName(QStringLiteral("askpass-field"));
        m_field->setMinimumWidth(280);
        if (isSecret(k)) {
            m_field->setEchoMode(QLineEdit::Password);
            // A secret never goes through input-method prediction or history.
            m_field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        }
        column->addWidget(m_field);
        // The save box exists only for a secret whose question offers saving, and it starts
        // checked.
        if (isSecret(k) && q.offerSave) {
            m_save = new QCheckBox(this);
            m_save->setObjectName(QStringLiteral("askpass-save"));
            m_save->setChecked(true);
            column->addWidget(m_save);
        }
    }

    const QStringList titles = buttonTitles(k);
    for (int i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(this);
        button->setObjectName(i == 0 ? QStringLiteral("askpass-accept") : QStringLiteral("askpass-decline"));
        // Auto-default is off on every button so Enter presses the first button whichever one has
        // focus.
        button->setAutoDefault(false);
        if (i == 0) {
            button->setDefault(true);
            connect(button, &QPushButton::clicked, this, &QDialog::accept);
        } else {
            connect(button, &QPushButton::clicked, this, &QDialog::reject);
        }
        // The list keeps the order of the titles, which lets the language callback set the texts
        // by index.
        m_buttons.append(button);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Trailing-edge order: the answering button sits last, as on this desktop.
    for (auto it = m_buttons.crbegin(); it != m_buttons.crend(); ++it)
        row->addWidget(*it);
    column->addSpacing(4);
    column->addLayout(row);

    // The question may wait while the language changes: every text follows.
    L10nFollow::follow(this, [this, q] {
        setWindowTitle(titleText(q));
        m_message->setText(messageText(q));
        m_informative->setPromptText(informativeText(q));
        if (m_save)
            m_save->setText(PlainText::mnemonicFree(L("Save in Keychain")));
        const QStringList titles = buttonTitles(q.kind);
        // The loop is bounded by both lists, so a titles list that differs in length from the
        // buttons made earlier cannot index past either.
        for (qsizetype i = 0; i < titles.size() && i < m_buttons.size(); ++i)
            m_buttons[i]->setText(PlainText::mnemonicFree(titles[i]));
    });

    // Focus goes to the field so the user can type the secret or reply at once.
    if (m_field)
        m_field->setFocus();
    // The dialog is sized last because fitToScreen measures the finished layout.
    fitToScreen(outer);
}

void AskpassDialog::fitToScreen(QBoxLayout* outer)
{
    // A question, not a window to work in: its size is its content's, wide enough
    // for the title (it names the account or session) to show whole and for the
    // prompt's lines up to a comfortable reading width, never narrower than a
    // fingerprint, and never larger than the screen it is on (with room for the
    // window manager's frame): a long prompt wraps, a tall one scrolls in its place
    // while the field and the buttons stay in view. A window manager offers no
    // maximise for a window that cannot be resized.
    const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    // Without any screen the dialog assumes 1024×768.
    const QRect available = shownOn ? shownOn->availableGeometry() : QRect(0, 0, 1024, 768);
    constexpr int frameRoom = 48;
    // For example, a 1920×1080 available area gives a widest size of 1872 and a tallest size of
    // 984.
    const int widest = std::max(320, available.width() - frameRoom);
    const int tallest = std::max(240, available.height() - 2 * frameRoom);

    const QMargins margins = outer->contentsMargins();
    // This is the room the text column does not get: the margins, the 48-pixel icon and the
    // 16-pixel spacing.
    const int besideText = margins.left() + margins.right() + 48 + outer->spacing();
    const int readable = fontMetrics().averageCharWidth() * 72;
    // For example, a natural width of 1000, a readable width of 504 and a 560-pixel fingerprint
    // line give 560, so a fingerprint line is never wrapped.
    const int textWidth = std::max(std::min(m_informative->naturalWidth(), readable),
                                   m_informative->widestFingerprintLine());
    // The layout is activated first so that its minimum width reflects the widgets just added.
    layout()->activate();
    const int width = std::min(widest, std::max({420, Alerts::widthForTitle(windowTitle(), this),
                                                 besideText + textWidth, layout()->minimumSize().width()}));

    const int textHeight = m_informative->heightForViewWidth(width - besideText);
    // Fixes the prompt view at the given height, lays the dialog out again and returns the
    // dialog's total height at the chosen width.
    const auto heightWith = [&](int viewHeight) {
        m_informative->setFixedHeight(viewHeight);
        layout()->invalidate();
        layout()->activate();
        return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                             : layout()->totalSizeHint().height();
    };
    int height = heightWith(textHeight);
    // When the dialog is too tall, the view shrinks by the overflow but keeps at least three
    // lines, and it scrolls. For example, with a tallest size of 984, a height of 1200 and a text
    // height of 900, the view is set to 684.
    if (height > tallest) {
        const int fewLines = 3 * m_informative->fontMetrics().lineSpacing();
        height = heightWith(std::max(fewLines, textHeight - (height - tallest)));
    }
    // The prompt view is hidden when ssh's prompt trims to nothing.
    m_informative->setVisible(!m_informative->promptText().isEmpty());
    setFixedSize(width, height);
}

std::optional<AskpassAnswer> AskpassDialog::answer() const
{
    // Any close other than the first button, including Escape and the window's close button, gives
    // none.
    if (result() != QDialog::Accepted)
        return std::nullopt;
    AskpassAnswer a;
    // With no field the value is empty, and with no save box saving is false.
    a.value = m_field ? m_field->text() : QString();
    a.save = m_save && m_save->isChecked();
    return a;
}

AskpassPresenter::DialogMaker AskpassDialog::maker()
{
    // Each call makes a new dialog for the question, parented to the widget the presenter passes
    // in.
    return [](const AskpassQuestion& question, QWidget* parent) { return new AskpassDialog(question, parent); };
}

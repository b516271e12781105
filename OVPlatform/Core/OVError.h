#pragma once

#include <QByteArray>
#include <QString>

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

// A value that words a text when asked, in the language of that moment
// (LaterText). Errors keep one instead of a finished text so that they can be
// shown again after a switch of the language.
template <typename T>
concept TextWording = requires(const T& wording)
{
    {
        wording.text()
        } -> std::convertible_to<QString>;
};

// Any wording behind one type, shared so that copies are cheap and cannot throw.
using SharedWording = std::shared_ptr<const std::function<QString()>>;

template <TextWording Wording>
SharedWording shareWording(Wording wording)
{
    return std::make_shared<const std::function<QString()>>(
        [wording = std::move(wording)]() -> QString { return wording.text(); });
}

// A wording made of other wordings (a sentence with an error's description in
// it, several notes joined): `words` is called each time the text is asked, so
// every part of it is in the language of that moment.
template <typename Words>
requires std::is_invocable_r_v<QString, const Words&> SharedWording wordingOf(Words words)
{
    return std::make_shared<const std::function<QString()>>(std::move(words));
}

// The same, as a value with text(), for the places that take any wording.
template <typename Words>
requires std::is_invocable_r_v<QString, const Words&>
struct WordedBy {
    Words words;
    QString text() const { return words(); }
};

// Spelled out for compilers that do not deduce an aggregate's arguments.
template <typename Words>
WordedBy(Words) -> WordedBy<Words>;

// A shared wording's text now; empty for none.
inline QString wordedNow(const SharedWording& wording)
{
    return wording ? (*wording)() : QString();
}

// A text that stays as it is (outside words), where a wording is taken.
inline SharedWording fixedWording(QString text)
{
    return std::make_shared<const std::function<QString()>>([text = std::move(text)] { return text; });
}

// Base of every error type the project throws. Each component derives its own
// type; callers show description() in alerts, terminal lines or status texts.
//
// An error lives on after it is thrown (a browser's status, a transfer row, the
// X11 row of the settings keep it) and the language may change meanwhile. Our own
// texts are therefore given as a wording, a value with text() (LaterText), that
// description() asks every time: a message shown again after a switch of the
// language is in the new one. Outside words (a server's message, ssh's stderr, a
// system error string) are given as a finished text and stay as they came.
class OVError : public std::exception {
public:
    // A finished text, shown as it is in every language.
    explicit OVError(QString description);

    // A text worded again each time description() is asked.
    template <TextWording Wording>
    explicit OVError(Wording wording) : OVError(shareWording(std::move(wording)))
    {
    }
    explicit OVError(SharedWording wording);

    ~OVError() override = default;

    // The human-readable text, in the language of the moment where the thrower
    // gave a wording; any thread.
    virtual QString description() const;

    // The description as it was worded when the error was made, in UTF-8 and cut
    // to a bounded length at a character boundary: for logs and for callers that
    // catch std::exception. Never allocates.
    const char* what() const noexcept override { return m_utf8.constData(); }

    // The longest what() in bytes, the terminating zero not counted.
    static constexpr qsizetype whatLimit = 4096;

private:
    SharedWording m_wording;
    QString m_description;
    QByteArray m_utf8;
};

// The text the user sees for an error caught as a whole: an OVError's own
// description, otherwise what the exception says.
QString describeError(const std::exception_ptr& error);

// An error kept as a wording: its description, asked each time it is shown.
struct ErrorWording {
    std::exception_ptr error;
    QString text() const { return describeError(error); }
};

// The system's message for an error number, independent of the C library locale.
QString systemErrorText(int errorNumber);

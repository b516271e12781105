#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of every error type the project throws. Each component derives its own
// type; callers show description() in alerts, terminal lines or status texts.
class OVError : public std::exception {
public:
    explicit OVError(QString description);
    ~OVError() override = default;

    // The human-readable text, already in the user's language where the thrower
    // localised it.
    virtual QString description() const { return m_description; }

    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// The text the user sees for an error caught as a whole: an OVError's own
// description, otherwise what the exception says.
QString describeError(const std::exception_ptr& error);

// The system's message for an error number, independent of the C library locale.
QString systemErrorText(int errorNumber);

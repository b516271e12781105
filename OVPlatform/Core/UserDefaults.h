#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>

#include <mutex>
#include <optional>

// The typed user-defaults store: one JSON object in a file, so values keep their
// JSON type (false and the text "no" stay apart). Every change is written to disk
// at once, atomically. Safe to use from any thread.
//
// Another copy of the application may use the same file (a home folder shared by
// two machines), each with the values it read at its start: a write takes the
// file as it is now and puts in only the keys this copy changed since its last
// write, so one copy's later write does not undo the other's settings.
//
// standard() lives in the configuration location ("Orvalis/defaults.json"); the
// environment variable ORV_DEFAULTS_PATH moves it (tests point it at a temporary
// file).
class UserDefaults : public QObject {
    Q_OBJECT
public:
    explicit UserDefaults(QString path, QObject* parent = nullptr);

    static UserDefaults& standard();
    static QString standardPath();

    QString path() const { return m_path; }

    // The raw stored value; Undefined when the key is missing.
    QJsonValue value(const QString& key) const;
    bool contains(const QString& key) const;

    // Typed reads: nullopt when missing or of another JSON type.
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    // Only integral numbers (1.5 is not an integer).
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;

    void setValue(const QString& key, const QJsonValue& value);
    void remove(const QString& key);

    // Reads the file again (another process or a test changed it).
    void reload();

signals:
    void valueChanged(const QString& key);

private:
    void loadLocked();
    void saveLocked();
    std::optional<QJsonObject> readStored() const;

    QString m_path;
    mutable std::mutex m_mutex;
    QJsonObject m_values;
    // Keys set or removed here that the file does not have yet.
    QSet<QString> m_unwritten;
};

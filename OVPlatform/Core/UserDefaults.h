#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>

// The typed user-defaults store: one JSON object in a file, so values keep their
// JSON type (false and the text "no" stay apart). Every change is written to disk
// at once, atomically, on the worker pool: the write ends with an fsync, which on a
// busy disk or a home folder on the network can take long enough to freeze the
// window. Reads answer from memory. Safe to use from any thread.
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
    // Waits for the writes still under way.
    ~UserDefaults() override;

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

    // Waits until every change made so far has been written, or has failed to be.
    // The application's end waits for the worker pool, which holds these writes.
    void flush();

signals:
    void valueChanged(const QString& key);

private:
    void loadLocked();
    void scheduleWrite();
    void write();
    std::optional<QJsonObject> readStored() const;

    QString m_path;
    mutable std::mutex m_mutex;
    QJsonObject m_values;
    // Keys set or removed here that the file does not have yet.
    QSet<QString> m_unwritten;
    // A write handed to the pool that has not taken its copy of the values yet:
    // later changes ride along with it.
    bool m_writeWaiting = false;
    int m_writesUnderWay = 0;
    std::condition_variable m_writesDone;
    // One write at a time, so the file never goes back to an older copy.
    std::mutex m_writeMutex;
};

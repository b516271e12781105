#include "OVPlatform/Core/UserDefaults.h"

#include "OVPlatform/Core/FileReplacement.h"
#include "OVPlatform/Core/RegularFile.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cmath>
#include <cstring>

UserDefaults::UserDefaults(QString path, QObject* parent) : QObject(parent), m_path(std::move(path))
{
    std::lock_guard lock(m_mutex);
    loadLocked();
}

UserDefaults::~UserDefaults()
{
    flush();
}

QString UserDefaults::standardPath()
{
    const QByteArray overridden = qgetenv("ORV_DEFAULTS_PATH");
    if (!overridden.isEmpty())
        return QString::fromLocal8Bit(overridden);
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/" ORV_APP_ID "/defaults.json");
}

UserDefaults& UserDefaults::standard()
{
    static UserDefaults* instance = new UserDefaults(standardPath());
    return *instance;
}

QJsonValue UserDefaults::value(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    const QJsonValue v = value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    const QJsonValue v = value(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

std::optional<qint64> UserDefaults::integerValue(const QString& key) const
{
    const QJsonValue v = value(key);
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740992.0)
        return std::nullopt;
    return v.toInteger();
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const QJsonValue v = value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

void UserDefaults::setValue(const QString& key, const QJsonValue& value)
{
    if (value.isUndefined()) {
        remove(key);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_values.value(key) == value && m_values.contains(key))
            return;
        m_values.insert(key, value);
        m_unwritten.insert(key);
    }
    scheduleWrite();
    emit valueChanged(key);
}

void UserDefaults::remove(const QString& key)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_values.contains(key))
            return;
        m_values.remove(key);
        m_unwritten.insert(key);
    }
    scheduleWrite();
    emit valueChanged(key);
}

void UserDefaults::reload()
{
    flush();
    std::lock_guard lock(m_mutex);
    loadLocked();
}

void UserDefaults::flush()
{
    std::unique_lock lock(m_mutex);
    m_writesDone.wait(lock, [this] { return m_writesUnderWay == 0; });
}

void UserDefaults::scheduleWrite()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_writeWaiting)
            return;
        m_writeWaiting = true;
        ++m_writesUnderWay;
    }
    // Once the pool has ended the application is on its way out: written here.
    if (WorkerPool::start([this] { write(); }).isCanceled())
        write();
}

void UserDefaults::loadLocked()
{
    m_values = readStored().value_or(QJsonObject());
    m_unwritten.clear();
}

std::optional<QJsonObject> UserDefaults::readStored() const
{
    // Only a regular file is read, and never with a blocking open: a FIFO at the
    // path would otherwise hold the start of the application until a writer came.
    std::optional<QByteArray> bytes;
    try {
        bytes = RegularFile::read(m_path);
    } catch (const RegularFileError& error) {
        if (error.isNotRegular())
            qWarning("Orvalis: ignoring defaults file %s: not a regular file", qPrintable(m_path));
        return std::nullopt;
    }
    if (!bytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject())
        return doc.object();
    qWarning("Orvalis: ignoring unreadable defaults file %s", qPrintable(m_path));
    return std::nullopt;
}

void UserDefaults::write()
{
    std::unique_lock oneAtATime(m_writeMutex);
    QJsonObject values;
    QSet<QString> changed;
    {
        std::lock_guard lock(m_mutex);
        m_writeWaiting = false;
        values = m_values;
        changed = m_unwritten;
    }
    // What another copy wrote since this one read the file stays; where there is
    // no readable file, everything this copy knows is written.
    QJsonObject stored;
    if (std::optional<QJsonObject> current = readStored()) {
        stored = std::move(*current);
        for (const QString& key : std::as_const(changed)) {
            if (const auto it = values.constFind(key); it != values.constEnd())
                stored.insert(key, *it);
            else
                stored.remove(key);
        }
    } else {
        stored = values;
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // A failed write (a full disk) leaves the stored settings as they were; this
    // run goes on with the new values in memory, and the next write tries them
    // again.
    const auto failure = FileReplacement::replace(m_path, QJsonDocument(stored).toJson(QJsonDocument::Indented));
    if (failure)
        qWarning("Orvalis: cannot write defaults file %s: %s", qPrintable(m_path),
                 strerrordesc_np(failure->errorNumber));
    if (!failure) {
        std::lock_guard lock(m_mutex);
        // A key changed again meanwhile waits for the write that change asked for.
        for (const QString& key : std::as_const(changed))
            if (m_values.value(key) == values.value(key))
                m_unwritten.remove(key);
    }
    // Let go before the count says the write is over: a flush that sees it may be
    // the destructor's, and the store, this lock included, goes right after.
    oneAtATime.unlock();
    std::lock_guard lock(m_mutex);
    --m_writesUnderWay;
    m_writesDone.notify_all();
}

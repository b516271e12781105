/*
 * Converts between a saved session and the editor's working copy, checks that copy, and builds the
 * entries of the key and folder pickers. from() splits a session into text fields, composed()
 * folds them back into a session, and validationError() checks the port and host itself before
 * handing composed() to the ssh command builder. The section names serve both as raw values and as
 * tab titles.
 */
#include "OVUI/Editor/SessionEditorState.h"

#include "OVL10n/L10n.h"
#include "OVModels/NameOrder.h"
#include "OVPlatform/Core/DecimalText.h"
#include "OVPlatform/Core/OVError.h"
#include "OVSSH/SSHCommandBuilder.h"
#include "OVModels/SessionLibrary.h"
#include "OVPlatform/Core/TextTrim.h"

#include <algorithm>
#include <charconv>

namespace EditorSections {

// Organization breaks out to the return after the switch, so a value outside the three cases also
// gets a title.
QString rawValue(EditorSection section)
{
    switch (section) {
    case EditorSection::authentication:
        return QStringLiteral("Authentication");
    case EditorSection::advanced:
        return QStringLiteral("Advanced");
    case EditorSection::organization:
        break;
    }
    return QStringLiteral("Organization");
}

// Matches against each case's raw value in turn, so "Advanced" gives advanced and "advanced" gives
// none.
std::optional<EditorSection> fromRawValue(const QString& raw)
{
    for (EditorSection section : allCases) {
        if (rawValue(section) == raw)
            return section;
    }
    return std::nullopt;
}

}  // namespace EditorSections

// An input that is blank after trimming keeps the defaults (empty, 0). For example, " 22\t" gives
// number 22 and "22a" gives invalid. A sign is accepted here, so the range is checked only by
// validationError().
PortText PortText::parse(const QString& text)
{
    const QString trimmed = TextTrim::separatorsAndTabs(text);
    if (trimmed.isEmpty())
        return {};
    if (const std::optional<qint64> value = DecimalText::parse<qint64>(trimmed))
        return {Kind::number, *value};
    return {Kind::invalid, 0};
}

SessionEditorState SessionEditorState::from(const Session& session)
{
    SessionEditorState state;
    state.session = session;
    if (session.port) {
        // A 64-bit value with its sign needs at most 20 characters, so 24 always fits.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *session.port);
        state.portText = QString::fromLatin1(buffer, result.ptr - buffer);
    }
    state.userText = session.user.value_or(QString());
    state.jumpText = session.jumpHost.value_or(QString());
    state.authKind = session.auth.kind();
    state.keyPath = session.auth.keyPath().value_or(QString());
    return state;
}

Session SessionEditorState::composed() const
{
    // Starts from the edited session, so every field not reset below carries over as it is.
    Session result = session;
    result.host = TextTrim::separatorsAndTabs(session.host);
    result.name = TextTrim::separatorsAndTabs(session.name);
    const PortText port = PortText::parse(portText);
    // Port text that is empty or unreadable both become no port; validationError() is what reports
    // the unreadable case.
    result.port = port.kind == PortText::Kind::number ? std::optional<qint64>(port.value) : std::nullopt;
    const QString user = TextTrim::separatorsAndTabs(userText);
    result.user = user.isEmpty() ? std::nullopt : std::optional<QString>(user);
    const QString jump = TextTrim::separatorsAndTabs(jumpText);
    result.jumpHost = jump.isEmpty() ? std::nullopt : std::optional<QString>(jump);
    switch (authKind) {
    case AuthMethod::Kind::system:
        result.auth = AuthMethod::system();
        break;
    case AuthMethod::Kind::publicKey:
        result.auth = AuthMethod::publicKey(keyPath);  // as chosen, not trimmed
        break;
    case AuthMethod::Kind::password:
        result.auth = AuthMethod::password();
        break;
    }
    return result;
}

std::optional<QString> SessionEditorState::validationError(const SSHCommandBuilder& builder) const
{
    // "0", "70000" and "-1" fail; empty text passes because a session may have no port.
    const PortText port = PortText::parse(portText);
    if (port.kind == PortText::Kind::invalid
        || (port.kind == PortText::Kind::number && (port.value < 1 || port.value > 65535)))
        return L("Port must be a number from 1 to 65535");
    if (TextTrim::separatorsAndTabs(session.host).isEmpty())
        return L("Host is required");
    // The arguments are built only to learn whether the builder accepts the session. An OVError
    // becomes the message, and any other exception propagates.
    try {
        (void)builder.arguments(composed());
    } catch (const OVError& error) {
        return error.description();
    }
    return std::nullopt;
}

std::vector<KeyChoice> keyChoices(const QList<SSHKeyInfo>& keys, const QString& keyPath)
{
    std::vector<KeyChoice> choices;
    // "None" is offered only when no key is set.
    if (keyPath.isEmpty())
        choices.push_back({L("None"), QString()});
    bool listed = false;
    for (const SSHKeyInfo& key : keys) {
        QString text = key.fileName();
        if (key.type)
            text += QStringLiteral("  (") + *key.type + QLatin1Char(')');
        choices.push_back({text, key.path});
        // Tracks whether the set path matched a scanned key; if not, the path is appended with
        // itself as its text.
        listed = listed || key.path == keyPath;
    }
    if (!keyPath.isEmpty() && !listed)
        choices.push_back({keyPath, keyPath});
    return choices;
}

QList<Folder> sortedFolders(const SessionLibrary& library)
{
    struct Entry {
        Folder folder;
        QString path;
    };
    std::vector<Entry> entries;
    // Each folder's full path is computed once. stable_sort keeps library order among paths that
    // compare equal.
    for (const Folder& folder : library.folders)
        entries.push_back({folder, library.path(folder.id)});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return NameOrder::compare(a.path, b.path) < 0; });
    QList<Folder> result;
    for (const Entry& entry : entries)
        result.append(entry.folder);
    return result;
}

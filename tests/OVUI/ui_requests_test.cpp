/*
 * Checks the small value types behind sidebar rows and UI requests. Session and favourite rows for
 * one id are different set keys, yet they drag as the same "kind:UUID" payload, written in upper
 * case without braces. Parsing a payload accepts only a few exact forms. Sidebar mode strings
 * match case by case. Each request gets a new id when it is built, while copies keep that id.
 */
#include "OVUI/Model/UIRequests.h"
#include "OVPlatform/Core/UUIDText.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

TEST(SidebarItems, FavouriteAndSessionRowsAreDistinctButDragTheSameSession)
{
    const QUuid id = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0fabcdef12}"));
    const SidebarItem session = SidebarItem::session(id);
    const SidebarItem favorite = SidebarItem::favorite(id);
    EXPECT_NE(session, favorite);
    // The repeated session row collapses in the set, leaving the session row and the favourite
    // row.
    EXPECT_EQ((QSet<SidebarItem>{session, favorite, SidebarItem::session(id)}).size(), 2);
    EXPECT_EQ(session.sessionID(), id);
    EXPECT_EQ(favorite.sessionID(), id);
    EXPECT_EQ(session.dragPayload(), QStringLiteral("session:0A1B2C3D-4E5F-4A6B-8C7D-9E0FABCDEF12"));
    EXPECT_EQ(favorite.dragPayload(), session.dragPayload());
    // A folder row carries no session id, but its payload has the same shape with the "folder"
    // kind.
    EXPECT_FALSE(SidebarItem::folder(id).sessionID());
    EXPECT_EQ(SidebarItem::folder(id).dragPayload(), QStringLiteral("folder:0A1B2C3D-4E5F-4A6B-8C7D-9E0FABCDEF12"));
}

TEST(SidebarItems, DragPayloadsAreReadStrictly)
{
    const QUuid id = QUuid::createUuid();
    const QString text = UUIDText::format(id);
    EXPECT_EQ(SidebarItem::fromDragPayload(QStringLiteral("session:") + text), SidebarItem::session(id));
    // The UUID may be lower case, and leading colons before the kind are skipped.
    EXPECT_EQ(SidebarItem::fromDragPayload(QStringLiteral("folder:") + text.toLower()), SidebarItem::folder(id));
    EXPECT_EQ(SidebarItem::fromDragPayload(QStringLiteral(":::folder:") + text), SidebarItem::folder(id));
    // Rejected: no colon, no id, an empty field, the "favorite" kind, a capitalised kind, braces
    // around the id, a trailing field, and the empty string.
    for (const QString& bad : {QStringLiteral("session") + text, QStringLiteral("session:"),
                               QStringLiteral("session::") + text, QStringLiteral("favorite:") + text,
                               QStringLiteral("Session:") + text, QStringLiteral("session:{") + text + u'}',
                               QStringLiteral("folder:") + text + QStringLiteral(":x"), QString()}) {
        EXPECT_FALSE(SidebarItem::fromDragPayload(bad)) << bad.toStdString();
    }
}

TEST(SidebarModes, RawValuesAreExact)
{
    EXPECT_EQ(SidebarModes::fromRawValue(QStringLiteral("files")), SidebarMode::files);
    EXPECT_EQ(SidebarModes::fromRawValue(QStringLiteral("sessions")), SidebarMode::sessions);
    EXPECT_FALSE(SidebarModes::fromRawValue(QStringLiteral("Files")));
    EXPECT_EQ(SidebarModes::rawValue(SidebarMode::files), QStringLiteral("files"));
}

TEST(Requests, EveryRequestIsNewAndFolderModesCompareByCaseAndPayload)
{
    const FolderNameRequest a(FolderNameRequest::Mode::create(std::nullopt), QStringLiteral("x"));
    const FolderNameRequest b(FolderNameRequest::Mode::create(std::nullopt), QStringLiteral("x"));
    // Two requests with equal arguments still get different ids; only a copy shares the id.
    EXPECT_NE(a.id, b.id);
    const FolderNameRequest copy = a;
    EXPECT_EQ(copy.id, a.id);

    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(a.mode, b.mode);
    // Modes compare equal only when both the case and its optional folder id match.
    EXPECT_NE(FolderNameRequest::Mode::create(std::nullopt), FolderNameRequest::Mode::create(id));
    EXPECT_EQ(FolderNameRequest::Mode::create(id), FolderNameRequest::Mode::create(id));
    EXPECT_NE(FolderNameRequest::Mode::create(id), FolderNameRequest::Mode::rename(id));
    EXPECT_NE(ErrorMessage(QStringLiteral("t"), QStringLiteral("m")).id,
              ErrorMessage(QStringLiteral("t"), QStringLiteral("m")).id);
}

}  // namespace

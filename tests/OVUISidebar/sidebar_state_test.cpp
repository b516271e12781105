#include "OVUI/Model/SidebarState.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(SidebarState, EachFieldSignalsOnlyWhenItChanges)
{
    SidebarState state;
    QSignalSpy search(&state, &SidebarState::searchTextChanged);
    QSignalSpy mode(&state, &SidebarState::modeChanged);
    QSignalSpy selection(&state, &SidebarState::selectionChanged);
    QSignalSpy expanded(&state, &SidebarState::expandedFoldersChanged);
    const QUuid id = QUuid::createUuid();

    // A search moves to the sessions page, so the page is set after it.
    for (int round = 0; round < 2; ++round)
        state.setSearchText(QStringLiteral("web"));
    for (int round = 0; round < 2; ++round) {
        state.setMode(SidebarMode::files);
        state.setSelection(SidebarItem::folder(id));
        state.setExpandedFolders({id});
    }
    EXPECT_EQ(search.count(), 1);
    EXPECT_EQ(mode.count(), 1);
    EXPECT_EQ(selection.count(), 1);
    EXPECT_EQ(expanded.count(), 1);

    // A session and a favourite of the same id are different rows.
    state.setSelection(SidebarItem::session(id));
    state.setSelection(SidebarItem::favorite(id));
    state.setSelection(std::nullopt);
    EXPECT_EQ(selection.count(), 4);
    EXPECT_FALSE(state.selection());
}

TEST(SidebarState, TypingASearchShowsTheSessionListEvenWhenTheTextStaysTheSame)
{
    SidebarState state;
    state.setSearchText(QStringLiteral("db"));
    state.setMode(SidebarMode::files);
    QSignalSpy search(&state, &SidebarState::searchTextChanged);
    state.setSearchText(QStringLiteral("db"));
    EXPECT_EQ(search.count(), 0);
    EXPECT_EQ(state.mode(), SidebarMode::sessions);
}

}  // namespace

// The stacking list kept in the server's order.

#include "OVX11/WM/X11WindowManager.h"

#include <gtest/gtest.h>

namespace {

TEST(X11WindowManagerStack, RestacksInTheServersOrder)
{
    struct Case {
        uint32_t id, sibling;
        QList<uint32_t> expected;
    } cases[] = {
        {3, 1, {1, 3, 2, 4}},   // directly above its sibling
        {2, 0, {2, 1, 3, 4}},   // sibling 0: bottom
        {2, 99, {1, 2, 3, 4}},  // unknown sibling: back where it was
        {4, 99, {1, 2, 3, 4}},  // the same at the top
        {9, 1, {1, 2, 3, 4}},   // not in the list: nothing
        {1, 4, {2, 3, 4, 1}},
    };
    for (const Case& c : cases) {
        QList<uint32_t> stack{1, 2, 3, 4};
        X11WindowManager::restack(stack, c.id, c.sibling);
        EXPECT_EQ(stack, c.expected) << c.id << " above " << c.sibling;
    }
}

}  // namespace

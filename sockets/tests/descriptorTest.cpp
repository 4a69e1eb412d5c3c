// SPDX-License-Identifier: MIT
// The owner of a system handle: retiring it keeps it open for the calls still using it, and the last user closes it.
#include "descriptor.hpp"
#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace lumoUtils::sockets::detail;

// A bound socket whose own address can be asked for while its handle is open (Windows answers only for bound ones).
Handle openBound() {
    const Handle handle = openTcp();
    if (handle != invalidHandle && bindAny(handle, 0) != 0) {
        closeHandle(handle);
        return invalidHandle;
    }
    return handle;
}

bool isOpen(Handle handle) {
    lumoUtils::sockets::Endpoint local;
    return localEndpoint(handle, local);
}

TEST(Descriptor, RetiredHandleStaysOpenUntilItsLastUserLetsGo) {
    startupForTcp();
    const Handle handle = openBound();
    ASSERT_NE(handle, invalidHandle);
    ASSERT_TRUE(isOpen(handle));
    DescriptorSlot slot;
    slot.set(std::make_shared<Descriptor>(handle));
    // A call in progress holds its own reference.
    DescriptorRef user = slot.get();
    slot.retire(true);
    EXPECT_TRUE(slot.empty());
    EXPECT_TRUE(user->retired());
    // Its number cannot be handed to another socket while the call still uses it, on every system.
    EXPECT_TRUE(isOpen(handle));
    user.reset();
    EXPECT_FALSE(isOpen(handle));
}

TEST(Descriptor, RetireIfLeavesAnotherDescriptorAlone) {
    startupForTcp();
    const Handle first = openBound();
    const Handle second = openBound();
    ASSERT_NE(first, invalidHandle);
    ASSERT_NE(second, invalidHandle);
    DescriptorSlot slot;
    auto old = std::make_shared<Descriptor>(first);
    slot.set(std::make_shared<Descriptor>(second));
    slot.retireIf(old->id(), false);
    EXPECT_FALSE(slot.empty());
    EXPECT_FALSE(slot.get()->retired());
    old.reset();
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(second));
    EXPECT_NE(slot.get()->id(), 0u);
}

} // namespace

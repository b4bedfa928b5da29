// Tests of the stacks.
#include "ks/stack.h"

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/stg.h"

namespace {

// Runs one sequence of pushes and pops on a stack in a storage area and again on one in the heap,
// checking order, sizes, the empty stack and destruction.
class StackTest : public qltest::HostTest {};

TEST_F(StackTest, PopsInReverseAndDepthCountsEveryPush) {
  stg_area_t area = stg_create_area(512);
  for (stg_area_t where : {area, STG_AREA_HEAP}) {
    SCOPED_TRACE(where == STG_AREA_HEAP ? "heap" : "area");
    stack_hdl_t *s = stack_create(where, 8);
    ASSERT_NE(s, nullptr);
    int a = 1, b = 2;
    void *data = &a;
    // Both outputs start with stale values to show that popping an empty stack clears them.
    size_t size = 99;
    EXPECT_EQ(stack_pop(s, &data, &size), 1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(stack_push(s, &a), 0);
    EXPECT_EQ(stack_varlen_push(s, &b, 3), 0);
    EXPECT_EQ(stack_pop(s, &data, &size), 0);
    EXPECT_EQ(data, &b);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(stack_depth(s), 2u);  // a pop does not shorten the list
    EXPECT_EQ(stack_pop(s, &data, &size), 0);
    EXPECT_EQ(data, &a);
    // A push without a length reports the 8 given to stack_create.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(stack_pop(s, &data, &size), 1);
    EXPECT_EQ(stack_push(s, &b), 0);  // left on the stack: destroy releases it
    stack_destroy(&s);
    EXPECT_EQ(s, nullptr);
  }
  stg_delete_area(&area);
}

}  // namespace

#include "vob/session/map.h"

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

class Map : public qltest::HostTest {};

TEST_F(Map, NoneHandleHasAPrintableName) { EXPECT_STREQ(map_get_any_vob_name(nullptr), "?"); }

}  // namespace

#include <gtest/gtest.h>
#include "driver/driver.h"
TEST(Placeholder, Builds) { EXPECT_EQ(qlt::readNumber("12"), 12); }

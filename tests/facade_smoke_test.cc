/*
 * Smoke test that the console facade header builds and exposes F1.
 */
#include <gtest/gtest.h>
#include "console/zuvo.h"
// The explicit length of 2 keeps the leading NUL byte, which a plain C-string constructor would
// stop at.
TEST(Facade, Placeholder) { EXPECT_EQ(zuvo::F1, std::string("\0\x3b", 2)); }

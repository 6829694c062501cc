/*
 * Checks that the four executables the end-to-end tests run exist.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

TEST(Programs, AllFourAreBuilt) {
  for (const char* p : {"kestrel", "kestrel-config", "doscmd", "pkzip"})
    EXPECT_TRUE(fileExists(binPath(p))) << p;
}

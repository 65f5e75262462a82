#include <gtest/gtest.h>

#include "lib/assets/asset_table.h"

TEST(AssetTable, FixtureHasIndex) {
  auto t = mivo::assets::embedded_table();
  bool found = false;
  for (auto& r : t.records) found |= r.key == "/index.html";
  EXPECT_TRUE(found);
}

// Identity, window settings and the checks made when the manifest is built.
#include "manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "asset_test_util.hpp"

namespace norva {
namespace {

using testing::pack;

TEST(Manifest, IdentityWindowAndFailures) {
  std::string s1;
  shell::EmbeddedAsset items[] = {pack("/index.html", "x", s1)};
  shell::AssetTable table{items, 1};
  auto m = manifest::build_manifest(&table);
  EXPECT_EQ(m.product_name, "Norva");
  EXPECT_EQ(m.version.text(), "0.1.6");
  EXPECT_EQ(m.identifier, "com.quorrendal.norva-reader");
  // An ASSERT, so a wrong window count ends the test before the checks of the main window run.
  ASSERT_EQ(m.windows.size(), 1u);
  EXPECT_EQ(m.main_window().label, "main");
  EXPECT_EQ(m.main_window().title, "Norva");
  EXPECT_EQ(m.main_window().page, "index.html");
  EXPECT_EQ(m.main_window().width, 800);
  EXPECT_EQ(m.main_window().height, 600);
  EXPECT_FALSE(m.security.content_security_policy);
  EXPECT_TRUE(m.security.global_page_interface);
  EXPECT_FALSE(m.security.asset_protocol);

  // One asset was enough above; a table with no entries must make the build throw.
  shell::AssetTable empty{nullptr, 0};
  EXPECT_THROW(manifest::build_manifest(&empty), std::runtime_error);
  // Beyond too few parts, the list covers a part that is not a number, an empty middle part and a
  // fourth part.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "a.b.c", "1..2", "1.2.3.4"}) {
    EXPECT_THROW(manifest::parse_semver(bad), std::invalid_argument) << bad;
  }
  // A suffix after the third number is accepted but dropped from text(), and 10 shows that a part
  // may have several digits.
  EXPECT_EQ(manifest::parse_semver("2.10.3-beta").text(), "2.10.3");
}

}  // namespace
}  // namespace norva

#include "shell/tray_sni.h"

#include <gtest/gtest.h>

#include "lib/core/config.h"
#include "lib/startup/setup.h"

namespace vantory::shell {
namespace {

TEST(TrayPixmap, RgbaBecomesArgbInNetworkOrder) {
  struct Case {
    const char* name;
    std::vector<uint8_t> rgba, argb;
  } cases[] = {
      {"opaque red", {255, 0, 0, 255}, {255, 255, 0, 0}},
      {"each channel moves", {1, 2, 3, 4, 5, 6, 7, 8}, {4, 1, 2, 3, 8, 5, 6, 7}},
      {"transparent", {9, 9, 9, 0}, {0, 9, 9, 9}},
      {"a partial pixel is dropped", {1, 2, 3, 4, 5, 6}, {4, 1, 2, 3}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(argb32_network_order(c.rgba), c.argb) << c.name;
}

TEST(TrayPixmap, TheIconKeepsItsShape) {
  Rgba32Icon icon = draw_app_icon(32);
  std::vector<uint8_t> argb = argb32_network_order(icon.rgba);
  ASSERT_EQ(argb.size(), 32u * 32u * 4u);
  EXPECT_EQ(argb[0], 0) << "the rounded tile leaves the corner transparent";
  size_t centre = (16 * 32 + 16) * 4;
  EXPECT_EQ(argb[centre], icon.rgba[centre + 3]);
  EXPECT_EQ(argb[centre + 1], icon.rgba[centre]);
}

TEST(TrayMenuLayout, LabelsDoubleTheirUnderscores) {
  EXPECT_EQ(dbusmenu_label("Preferences..."), "Preferences...");
  EXPECT_EQ(dbusmenu_label("Sync_Now_"), "Sync__Now__");
}

// The a{sv} of a layout node as "name=value" texts, for comparing.
std::string props_text(GVariant* props) {
  std::string out;
  GVariantIter it;
  const char* key;
  GVariant* value;
  g_variant_iter_init(&it, props);
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    gchar* text = g_variant_print(value, FALSE);
    out += (out.empty() ? "" : " ") + std::string(key) + "=" + text;
    g_free(text);
    g_variant_unref(value);
  }
  return out;
}

struct Node {
  int id;
  std::string props;
  std::vector<Node> children;
};

Node read_node(GVariant* layout) {
  Node n;
  GVariant *props = nullptr, *children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &n.id, &props, &children);
  n.props = props_text(props);
  GVariantIter it;
  GVariant* child;
  g_variant_iter_init(&it, children);
  while (g_variant_iter_next(&it, "v", &child)) {
    n.children.push_back(read_node(child));
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return n;
}

Node layout(int parent, int depth, const std::vector<std::string>& names = {}) {
  GVariant* v = dbusmenu_layout(tray_menu(), parent, depth, names);
  EXPECT_NE(v, nullptr);
  if (!v) return {};
  g_variant_ref_sink(v);
  EXPECT_TRUE(g_variant_is_of_type(v, G_VARIANT_TYPE("(ia{sv}av)")));
  Node n = read_node(v);
  g_variant_unref(v);
  return n;
}

TEST(TrayMenuLayout, TheWholeMenuInOrder) {
  Node root = layout(0, -1);
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root.props, "children-display='submenu'");
  const char* expected[] = {
      "label='Open Vantory Drive' enabled=true visible=true",
      "label='Sync Now' enabled=true visible=true",
      "type='separator' visible=true",
      "label='Preferences...' enabled=true visible=true",
      "label='Check for Updates...' enabled=true visible=true",
      "type='separator' visible=true",
      "label='Quit Vantory' enabled=true visible=true",
  };
  ASSERT_EQ(root.children.size(), std::size(expected));
  for (size_t i = 0; i < root.children.size(); ++i) {
    EXPECT_EQ(root.children[i].id, int(i + 1));
    EXPECT_EQ(root.children[i].props, expected[i]);
    EXPECT_TRUE(root.children[i].children.empty());
  }
}

TEST(TrayMenuLayout, DepthNamesAndNodes) {
  EXPECT_TRUE(layout(0, 0).children.empty()) << "depth 0: the node alone";
  EXPECT_EQ(layout(0, 1).children.size(), 7u);

  Node labels = layout(0, -1, {"label"});
  EXPECT_EQ(labels.props, "");
  EXPECT_EQ(labels.children[0].props, "label='Open Vantory Drive'");
  EXPECT_EQ(labels.children[2].props, "") << "a separator has no label";

  Node quit = layout(7, -1);
  EXPECT_EQ(quit.id, 7);
  EXPECT_EQ(quit.props, "label='Quit Vantory' enabled=true visible=true");

  for (int missing : {-1, 8, 100}) {
    EXPECT_EQ(dbusmenu_layout(tray_menu(), missing, -1, {}), nullptr) << missing;
    EXPECT_EQ(dbusmenu_properties(tray_menu(), missing, {}), nullptr) << missing;
  }
}

}  // namespace
}  // namespace vantory::shell

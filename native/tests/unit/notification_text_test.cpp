/*
 * Checks that notification_body turns the characters special to markup into entities when its
 * second argument is true, and returns the body unchanged when it is false.
 */
#include "lib/handlers/notification_text.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

TEST(NotificationText, NamesStayTextForServersThatRenderMarkup) {
  struct Case {
    const char* body;
    const char* markup;  // as sent to a server that renders markup
  } cases[] = {
      {"a.txt saved to Drive", "a.txt saved to Drive"},
      {"<b>x</b>.pdf saved", "&lt;b&gt;x&lt;/b&gt;.pdf saved"},
      {"Tom & Jerry's \"cut\".mp4", "Tom &amp; Jerry&apos;s &quot;cut&quot;.mp4"},
      {"<a href=\"https://evil.example\">clip</a>",
       "&lt;a href=&quot;https://evil.example&quot;&gt;clip&lt;/a&gt;"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& c : cases) {
    // Text that already looks escaped is escaped once more, so a body of "&amp;" still appears as
    // those five characters.
    EXPECT_EQ(notification_body(c.body, true), c.markup) << c.body;
    EXPECT_EQ(notification_body(c.body, false), c.body) << "plain servers show the text as it is";
  }
}

}  // namespace
}  // namespace vantory

#include "plugins/deep_link.hpp"

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "plugins/handoff.hpp"

using lumora::plugins::DeepLinkPlugin;
using lumora::testing::call;
using lumora::testing::FakeHost;

namespace {

// The scheme matches in either case and the link keeps its spelling: "LUMORA:x" comes back
// unchanged. Links stay in argument order, and arguments with another scheme are dropped.
TEST(DeepLink, FirstLaunchLinks) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"/usr/bin/lumora"}, "null"},
      {{"/usr/bin/lumora", "--flag", "/home/u/x.pdf"}, "null"},
      {{"/usr/bin/lumora", "lumora://callback?token=abc"}, R"(["lumora://callback?token=abc"])"},
      {{"/usr/bin/lumora", "LUMORA:x", "https://a.example", "lumora:y"},
       R"(["LUMORA:x","lumora:y"])"},
      {{"/usr/bin/lumora", "lumora:"}, "null"},  // the scheme alone is no link
      {{"/usr/bin/lumorax:y"}, "null"},          // the program path is never a link
      {{"lumora://as-program-path"}, "null"},
      {{"/usr/bin/lumora", "lumoraa:x", "xlumora:y"}, "null"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.ctx.deep_link.schemes = {"lumora"};
    host.args = c.args;
    DeepLinkPlugin plugin;
    plugin.initialize(host);
    auto r = call(plugin, host, "get_current", "{}");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, c.expected) << ::testing::PrintToString(c.args);
    // Ends the subscription while the host is still alive; the next case starts with a new host
    // and plugin.
    plugin.on_exit();
  }
}

TEST(DeepLink, HandOffEmitsLinksAndBecomesCurrent) {
  FakeHost host;
  host.ctx.deep_link.schemes = {"lumora"};
  DeepLinkPlugin plugin;
  plugin.initialize(host);

  // A later launch without links emits nothing.
  lumora::plugins::handoff::publish({"/usr/bin/lumora", "/home/u/paper.pdf"}, "/home/u");
  // The event list is read straight after publish returns, so delivery has to happen within that
  // call.
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(call(plugin, host, "get_current", "{}").body, "null");

  lumora::plugins::handoff::publish(
      {"/usr/bin/lumora", "lumora://callback?token=t1", "x", "lumora:b"}, "/");
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "deep-link://new-url");
  EXPECT_EQ(host.events[0].second, R"(["lumora://callback?token=t1","lumora:b"])");
  EXPECT_EQ(call(plugin, host, "get_current", "{}").body,
            R"(["lumora://callback?token=t1","lumora:b"])");

  // Arguments are not always UTF-8; the payload stays valid JSON.
  lumora::plugins::handoff::publish({"/usr/bin/lumora", "lumora:\xff"}, "/");
  ASSERT_EQ(host.events.size(), 2u);
  // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(host.events[1].second, "[\"lumora:\xef\xbf\xbd\"]");

  plugin.on_exit();
  lumora::plugins::handoff::publish({"/usr/bin/lumora", "lumora:late"}, "/");
  EXPECT_EQ(host.events.size(), 2u);  // unsubscribed at exit
}

TEST(DeepLink, UnknownCommandIsNotTaken) {
  FakeHost host;
  DeepLinkPlugin plugin;
  plugin.initialize(host);
  // call() makes this text itself when handle() returns false.
  EXPECT_EQ(call(plugin, host, "register", "{}").body, "<not handled>");
}

}  // namespace

/*
 * Picks the app's links out of process arguments, keeps the newest batch and emits those of later
 * launches to the page. initialize() reads the first launch, the hand-off subscription feeds
 * received(), and get_current answers from current_, which mutex_ guards between the two.
 */
#include "plugins/deep_link.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "config/app_context.hpp"
#include "plugins/handoff.hpp"

namespace lumora::plugins {

namespace deep_link {

std::vector<std::string> links_in(const std::vector<std::string>& args,
                                  const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    for (const auto& scheme : schemes) {
      // At least one character must follow the colon, and the size test keeps the index in range.
      // For "lumora", the argument "lumora:" is skipped and "LUMORA:x" is taken, in its own
      // spelling.
      if (scheme.empty() || a.size() <= scheme.size() + 1 || a[scheme.size()] != ':') continue;
      if (ascii_lower(std::string_view(a).substr(0, scheme.size())) == ascii_lower(scheme)) {
        out.push_back(a);
        break;
      }
    }
  }
  return out;
}

}  // namespace deep_link

namespace {
std::string list_json(const std::vector<std::string>& links) {
  // Arguments are not always valid UTF-8; replace rather than fail.
  return json_text(nlohmann::json(links));
}
}  // namespace

DeepLinkPlugin::~DeepLinkPlugin() { on_exit(); }

void DeepLinkPlugin::initialize(PluginHost& host) {
  host_ = &host;
  schemes_ = host.context().deep_link.schemes;
  if (schemes_.empty()) schemes_ = {"lumora"};
  auto first = deep_link::links_in(host.process_args(), schemes_);
  if (!first.empty()) current_ = std::move(first);
  // Subscribing comes last because received() needs host_ and schemes_ to be set.
  subscription_ = handoff::subscribe(
      [this](const std::vector<std::string>& args, const std::string&) { received(args); });
}

void DeepLinkPlugin::received(const std::vector<std::string>& args) {
  auto links = deep_link::links_in(args, schemes_);
  if (links.empty()) return;
  std::string payload = list_json(links);
  {
    // The page asks again when its layout mounts anew: it then gets the
    // links the app was most recently opened with.
    std::lock_guard lock(mutex_);
    current_ = std::move(links);
  }
  host_->emit("deep-link://new-url", std::move(payload));
}

bool DeepLinkPlugin::handle(PluginCall call) {
  if (call.command != "get_current") return false;
  std::string body;
  {
    std::lock_guard lock(mutex_);
    // Reading does not clear current_, so a repeated call gets the same links.
    body = current_ ? list_json(*current_) : "null";
  }
  call.respond(CommandResult::value(std::move(body)));
  return true;
}

void DeepLinkPlugin::on_exit() {
  // 0 stands for no subscription, so the destructor can run this again after an earlier on_exit().
  if (subscription_) handoff::unsubscribe(subscription_);
  subscription_ = 0;
}

}  // namespace lumora::plugins

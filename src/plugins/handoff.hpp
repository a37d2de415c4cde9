// Hand-offs received from later launches, passed from the single-instance
// listener to whoever wants the forwarded arguments (the deep-link plugin).
// Subscribers are called on the thread that publishes (the main thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumora::plugins::handoff {

// args: the other launch's process arguments, program path first.
using Subscriber =
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

std::uint64_t subscribe(Subscriber subscriber);
void unsubscribe(std::uint64_t id);
void publish(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace lumora::plugins::handoff

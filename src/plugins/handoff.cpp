/*
 * Keeps one process-wide, mutex-guarded table of callbacks and calls them for each published
 * hand-off. Ids order the table, so subscribers run in the order they subscribed.
 */
#include "plugins/handoff.hpp"

#include <map>
#include <mutex>

namespace lumora::plugins::handoff {
namespace {

struct Registry {
  std::mutex mutex;
  std::uint64_t next = 1;
  std::map<std::uint64_t, Subscriber> subscribers;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::uint64_t subscribe(Subscriber subscriber) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto id = r.next++;
  r.subscribers.emplace(id, std::move(subscriber));
  return id;
}

void unsubscribe(std::uint64_t id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.subscribers.erase(id);
}

void publish(const std::vector<std::string>& args, const std::string& cwd) {
  // Copy first: a subscriber may unsubscribe while it runs.
  std::vector<Subscriber> targets;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [id, s] : r.subscribers) targets.push_back(s);
  }
  // The lock is released by now, since the mutex is not recursive. A subscriber removed during
  // this loop is still called from the copy.
  for (auto& s : targets) s(args, cwd);
}

}  // namespace lumora::plugins::handoff

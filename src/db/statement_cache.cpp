/*
 * A list holds the statements in order of use and a hash map points into it, so lookup, promotion
 * and eviction need no scan.
 */
#include "db/db.hpp"

namespace lumora::db {

sqlite3_stmt* StatementCache::find(std::string_view sql) {
  auto it = index_.find(sql);
  if (it == index_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->stmt;
}

void StatementCache::insert(std::string_view sql, sqlite3_stmt* stmt) {
  while (index_.size() >= capacity_) {
    Entry& last = lru_.back();
    // The map key is a view into this entry's string, so it goes before pop_back() frees the text.
    index_.erase(last.sql);
    sqlite3_finalize(last.stmt);
    lru_.pop_back();
  }
  // Out of memory keeps nothing: the caller still owns `stmt` then.
  lru_.push_front(Entry{std::string(sql), stmt});
  try {
    index_.emplace(lru_.front().sql, lru_.begin());
  } catch (...) {
    lru_.pop_front();
    throw;
  }
}

void StatementCache::clear() {
  index_.clear();
  for (Entry& e : lru_) sqlite3_finalize(e.stmt);
  lru_.clear();
}

}  // namespace lumora::db

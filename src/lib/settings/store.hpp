#pragma once
// Key-value store kept as one JSON object per file in the per-user data directory.
// One instance per path per process; contents live in memory under a lock; the whole file is
// written on save() and, by itself, 100 ms after a change. Writes are atomic (temporary file in
// the same folder, synced, renamed over the file, then the folder synced), so a crash never
// leaves a half-written file; temporary files a crash left behind are removed when the store is
// next opened.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/result.hpp"

namespace torvex::settings {

using Json = nlohmann::json;

// Runs `task` once after `delay` on the thread that owns the stores (the main loop in the app,
// a manual clock in tests).
using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

inline constexpr std::chrono::milliseconds deferred_save_delay{100};

class Store : public std::enable_shared_from_this<Store> {
 public:
  Store(std::filesystem::path path, Scheduler scheduler);

  // Reads the file. Missing, unreadable, unparsable or non-object files leave the store empty.
  void load();

  std::optional<Json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, Json value);
  bool remove(const std::string& key);
  void clear();
  std::vector<std::string> keys() const;
  Json contents() const;

  // True when the value under `key`, as read from the file, held an object with a key given
  // twice (the parser keeps the last one; readers that must refuse such a value ask here).
  bool had_duplicate_keys(const std::string& key) const;

  // Writes the whole contents now. The error says what failed.
  Result<void> save();
  // A change is waiting for the deferred save.
  bool has_unsaved_changes() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  void changed_locked();

  std::filesystem::path path_;
  Scheduler scheduler_;
  mutable std::mutex mutex_;
  Json data_ = Json::object();
  std::set<std::string> duplicate_keys_;
  bool save_pending_ = false;
};

class StoreRegistry {
 public:
  // `data_dir` finds the per-user data directory of the application; its error is the reason
  // no store can be opened.
  StoreRegistry(std::function<Result<std::filesystem::path>()> data_dir, Scheduler scheduler);

  // Opens `file_name` (a plain file name: no folders, not starting with a dot) in the data
  // directory; the same name yields the same instance.
  Result<std::shared_ptr<Store>> open(const std::string& file_name);

  // Saves every store with unsaved changes (used at exit, so a change made in the last 100 ms
  // is not lost).
  void flush_all();

 private:
  // Removes the temporary files a save of `store_path` leaves should the process end in it.
  void remove_stale_temporaries_locked(const std::filesystem::path& store_path);

  std::function<Result<std::filesystem::path>()> data_dir_;
  Scheduler scheduler_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
};

// Whether `file_name` is a temporary file of a save of the store `store_name`: the name, a dot
// and mkstemp's six letters or digits ("config.json.a1B2c3").
bool is_stale_temporary(std::string_view file_name, std::string_view store_name);

// Two-space indented JSON, as the files are written.
std::string serialize(const Json& value);

}  // namespace torvex::settings

/*
 * Keeps JSON objects in memory and writes them to disk whole. StoreRegistry::open() creates, loads
 * and caches one Store per path; changes go through changed_locked(), which schedules one save()
 * for a burst of them. save() copies the contents under the lock and does its disk work after
 * releasing it. Each Store has its own mutex and the registry has another; where both are held,
 * the registry's is taken first. Functions ending in _locked expect the caller to hold the mutex.
 */
#include "lib/settings/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace torvex::settings {
namespace fs = std::filesystem;

std::string serialize(const Json& value) { return value.dump(2) + "\n"; }

Store::Store(fs::path path, Scheduler scheduler) : path_(std::move(path)), scheduler_(std::move(scheduler)) {}

void Store::load() {
  std::ifstream in(path_, std::ios::binary);
  std::string text;
  if (in) {
    std::ostringstream buf;
    buf << in.rdbuf();
    text = buf.str();
  }
  // Track keys per open object so a value holding an object with a repeated key is known: the
  // parser itself keeps the last occurrence.
  std::vector<std::set<std::string>> open_objects;
  // Names the top-level entry being read, so a deeper repeat is charged to it: in
  // {"a":{"x":1,"x":2}} the second x arrives at depth 2 and records "a". Repeats among the
  // top-level keys themselves are not recorded.
  std::string top_key;
  std::set<std::string> duplicates;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto key = parsed.get<std::string>();
        if (depth == 1) top_key = key;
        if (!open_objects.empty() && !open_objects.back().insert(key).second && depth > 1) {
          duplicates.insert(top_key);
        }
        break;
      }
      default: break;
    }
    // Returning false would drop the element from the parsed result.
    return true;
  };
  // With exceptions off, bad or empty text yields a discarded value, which is not an object and so
  // leads to the empty store below. Parsing comes before the lock, so other threads wait only for
  // the swap.
  Json parsed = Json::parse(text, callback, /*allow_exceptions=*/false);
  std::lock_guard lock(mutex_);
  if (parsed.is_object()) {
    data_ = std::move(parsed);
    duplicate_keys_ = std::move(duplicates);
  } else {
    data_ = Json::object();
    duplicate_keys_.clear();
  }
}

std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (auto it = data_.find(key); it != data_.end()) return *it;
  return std::nullopt;
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

void Store::set(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  data_[key] = std::move(value);
  // The mark describes the value read from the file, so it goes once that value is replaced.
  duplicate_keys_.erase(key);
  changed_locked();
}

bool Store::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  duplicate_keys_.erase(key);
  const bool removed = data_.erase(key) > 0;
  if (removed) changed_locked();
  return removed;
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  data_ = Json::object();
  duplicate_keys_.clear();
  changed_locked();
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

Json Store::contents() const {
  std::lock_guard lock(mutex_);
  return data_;
}

bool Store::had_duplicate_keys(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return duplicate_keys_.contains(key);
}

bool Store::has_unsaved_changes() const {
  std::lock_guard lock(mutex_);
  return save_pending_;
}

void Store::changed_locked() {
  // A save already waiting covers this change too, because it serializes the contents as they are
  // when it runs.
  if (save_pending_ || !scheduler_) return;
  save_pending_ = true;
  std::weak_ptr<Store> weak = weak_from_this();
  // The mutex is held here and save() locks it again, so the scheduler must queue the task and not
  // run it inside this call. The weak pointer lets a Store be destroyed while its save waits; the
  // task then does nothing.
  scheduler_(deferred_save_delay, [weak] {
    if (auto self = weak.lock()) (void)self->save();
  });
}

Result<void> Store::save() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock as the snapshot, so a change made during the disk work below can
    // schedule a save of its own.
    save_pending_ = false;
    text = serialize(data_);
  }
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  if (ec) return fail("cannot create " + path_.parent_path().string() + ": " + ec.message());

  // Temporary file beside the target, then rename: readers see the old or the new file, never
  // a partial one.
  std::string tmp = path_.string() + ".XXXXXX";
  // mkstemp() replaces the X characters in place, so tmp holds the real name from here on and the
  // failure paths can unlink it.
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return fail("cannot write " + path_.string() + ": " + std::strerror(errno));
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Copied before close() and unlink(), which may change errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail("cannot write " + path_.string() + ": " + why);
    }
    // write() may take fewer bytes than asked, so the next round continues at the first unwritten
    // one.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::fchmod(fd, 0600);
  // The data must be on disk before the rename, or a power cut could leave the store's name on an
  // incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return fail("cannot write " + path_.string() + ": " + why);
  }
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return fail("cannot replace " + path_.string() + ": " + why);
  }
  // The rename lives in the folder: sync it too, so after a power cut the file is the new one
  // rather than the old one (or, on a first save, missing).
  const auto folder = path_.parent_path().empty() ? fs::path(".") : path_.parent_path();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // From here on an error no longer means the old contents remain: the rename has already put the
  // new file in place.
  if (dir < 0) return fail("cannot sync " + folder.string() + ": " + std::strerror(errno));
  // Some file systems cannot sync a folder (EINVAL); their renames are as durable as they get.
  const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
  const std::string why = synced ? std::string() : std::strerror(errno);
  ::close(dir);
  if (!synced) return fail("cannot sync " + folder.string() + ": " + why);
  return {};
}

bool is_stale_temporary(std::string_view file_name, std::string_view store_name) {
  // mkstemp's six characters are letters and digits.
  if (file_name.size() != store_name.size() + 7 || !file_name.starts_with(store_name) ||
      file_name[store_name.size()] != '.') {
    return false;
  }
  for (char c : file_name.substr(store_name.size() + 1)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void StoreRegistry::remove_stale_temporaries_locked(const fs::path& store_path) {
  std::error_code ec;
  const auto name = store_path.filename().string();
  // Matches are collected first and deleted after the walk, since it is unspecified whether a
  // directory iterator notices changes made meanwhile.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(store_path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && is_stale_temporary(it->path().filename().string(), name) &&
        !stores_.contains(it->path())) {
      stale.push_back(it->path());
    }
  }
  for (const auto& file : stale) fs::remove(file, ec);
}

StoreRegistry::StoreRegistry(std::function<Result<fs::path>()> data_dir, Scheduler scheduler)
    : data_dir_(std::move(data_dir)), scheduler_(std::move(scheduler)) {}

Result<std::shared_ptr<Store>> StoreRegistry::open(const std::string& file_name) {
  // Refusing separators keeps the path directly inside the data directory; refusing a leading dot
  // also covers "." and "..".
  if (file_name.empty() || file_name.front() == '.' || file_name.find('/') != std::string::npos ||
      file_name.find('\\') != std::string::npos || file_name.find('\0') != std::string::npos ||
      file_name.size() > 255) {
    return fail("invalid store file name: " + file_name);
  }
  auto dir = data_dir_();
  if (!dir) return fail(dir.error());
  const fs::path path = *dir / file_name;
  // Held from the lookup to the insertion, so two threads opening one name cannot both create a
  // Store. Two instances would overwrite each other's changes, as each writes its whole contents.
  std::lock_guard lock(mutex_);
  if (auto it = stores_.find(path); it != stores_.end()) return it->second;
  auto store = std::make_shared<Store>(path, scheduler_);
  // Saves run to completion in this process, so a temporary file there now was left by a run
  // that ended during a save. A store that is open under such a name is not one.
  remove_stale_temporaries_locked(path);
  store->load();
  stores_.emplace(path, store);
  return store;
}

void StoreRegistry::flush_all() {
  std::lock_guard lock(mutex_);
  for (auto& [_, store] : stores_) {
    // The result is dropped so that one failing store does not keep the others from being saved.
    if (store->has_unsaved_changes()) (void)store->save();
  }
}

}  // namespace torvex::settings

#include "memory_registry.h"

namespace toolreg {

MemoryRegistry::Key& MemoryRegistry::create(const std::string& path) {
  std::string spelled;
  Key* k = nullptr;
  for (const auto& part : split_key_path(path)) {
    if (!spelled.empty()) spelled += '\\';
    spelled += part;
    auto [it, fresh] = keys_.try_emplace(fold_case(spelled));
    if (fresh) it->second.path = spelled;
    k = &it->second;
  }
  if (!k) throw RegistryError("empty key path");
  return *k;
}

bool MemoryRegistry::key_exists(const std::string& path) {
  return keys_.count(fold_case(trim_key_path(path))) > 0;
}

bool MemoryRegistry::open_key(const std::string& path, bool create_it) {
  close_key();
  std::string key = fold_case(trim_key_path(path));
  if (key.empty()) return false;
  if (!keys_.count(key)) {
    if (!create_it) return false;
    if (writes_left_ == 0) return false;
    create(path);
  }
  current_ = key;
  return true;
}

void MemoryRegistry::close_key() { current_.clear(); }

bool MemoryRegistry::value_exists(const std::string& name) {
  auto it = keys_.find(current_);
  return it != keys_.end() && it->second.values.count(fold_case(name)) > 0;
}

std::optional<int32_t> MemoryRegistry::read_integer(const std::string& name) {
  auto it = keys_.find(current_);
  if (it == keys_.end()) return std::nullopt;
  auto v = it->second.values.find(fold_case(name));
  if (v == it->second.values.end()) return std::nullopt;
  if (const int32_t* i = std::get_if<int32_t>(&v->second.second)) return *i;
  return std::nullopt;
}

void MemoryRegistry::write(const std::string& name, const Value& v) {
  auto it = keys_.find(current_);
  if (it == keys_.end()) throw RegistryError("no key open for writing " + name);
  if (writes_left_ == 0) throw RegistryError("Failed to set data for '" + name + "'");
  if (writes_left_ > 0) --writes_left_;
  it->second.values[fold_case(name)] = {name, v};
}

void MemoryRegistry::write_string(const std::string& name, const std::string& text) { write(name, text); }
void MemoryRegistry::write_integer(const std::string& name, int32_t value) { write(name, value); }

bool MemoryRegistry::delete_key(const std::string& path) {
  std::string key = fold_case(trim_key_path(path));
  if (key.empty() || !keys_.count(key)) return false;
  std::string below = key + '\\';
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (it->first == key || it->first.compare(0, below.size(), below) == 0)
      it = keys_.erase(it);
    else
      ++it;
  }
  if (current_ == key || current_.compare(0, below.size(), below) == 0) current_.clear();
  return true;
}

void MemoryRegistry::put(const std::string& path, const std::string& name, const Value& v) {
  create(path).values[fold_case(name)] = {name, v};
}

void MemoryRegistry::make_key(const std::string& path) { create(path); }

std::optional<MemoryRegistry::Value> MemoryRegistry::get(const std::string& path, const std::string& name) const {
  auto it = keys_.find(fold_case(trim_key_path(path)));
  if (it == keys_.end()) return std::nullopt;
  auto v = it->second.values.find(fold_case(name));
  if (v == it->second.values.end()) return std::nullopt;
  return v->second.second;
}

std::vector<std::string> MemoryRegistry::subkeys(const std::string& path) const {
  std::string below = fold_case(trim_key_path(path)) + '\\';
  std::vector<std::string> out;
  for (const auto& [folded, k] : keys_)
    if (folded.compare(0, below.size(), below) == 0 && folded.find('\\', below.size()) == std::string::npos)
      out.push_back(k.path);
  return out;
}

}  // namespace toolreg

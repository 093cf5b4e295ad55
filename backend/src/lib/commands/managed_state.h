// Values the host registers once and its command handlers look up: at most one value per type.
// Registering a type already held keeps the held value and reports that nothing was added.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace rk::host::commands {

class ManagedState {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // nullptr when no value of the type was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace rk::host::commands

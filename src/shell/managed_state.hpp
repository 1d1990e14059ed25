// State the program hands to the shell to keep for the life of the process,
// looked up by type by command bodies that need it.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace norva::shell {

class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    items_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  T* try_get() const {
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace norva::shell

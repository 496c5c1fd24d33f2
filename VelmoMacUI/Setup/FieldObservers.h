#pragma once
// The observers of a model's fields: each is told after every change of its field, in the
// order they started observing. An observer stopped while others are being told is not told.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace velmo {

template <typename Field>
class FieldObservers {
 public:
  // Returns the id that stops it.
  std::size_t observe(Field field, std::function<void()> onChange) {
    const std::size_t id = next_++;
    observers_.push_back({id, field, std::move(onChange)});
    return id;
  }
  void stopObserving(std::size_t id) {
    std::erase_if(observers_, [id](const Observer& observer) { return observer.id == id; });
  }
  void notify(Field field) const {
    // A copy: an observer may start or stop observing while it is told.
    const std::vector<Observer> observers = observers_;
    for (const Observer& observer : observers) {
      if (observer.field != field) continue;
      const bool still = std::any_of(observers_.begin(), observers_.end(),
                                     [&observer](const Observer& o) { return o.id == observer.id; });
      if (still) observer.onChange();
    }
  }

 private:
  struct Observer {
    std::size_t id;
    Field field;
    std::function<void()> onChange;
  };
  std::vector<Observer> observers_;
  std::size_t next_ = 1;
};

}  // namespace velmo

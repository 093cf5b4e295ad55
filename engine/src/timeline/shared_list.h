// A list (a track's clips) shared between copies of the document until one of them changes it.
//
// Every edit works on a copy of the whole timeline and the undo history keeps the state before
// it, so copying a timeline must not copy thousands of clips that the edit never touches. Copies
// share one stored list; the first access that could change a list (any non-const member) gives
// that copy a list of its own. Reading through a const list never copies.
//
// Two rules keep a shared list safe: take references to clips only after the change that may
// follow (as with a vector's reallocation), and never copy the timeline while holding a
// reference obtained for writing (the copy would share the list the reference writes into).
#pragma once
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace rk::timeline {

template <class Item>
class SharedList {
 public:
  using value_type = Item;
  using Vector = std::vector<Item>;
  using iterator = typename Vector::iterator;
  using const_iterator = typename Vector::const_iterator;
  using size_type = typename Vector::size_type;
  using reference = Item&;
  using const_reference = const Item&;

  SharedList() = default;
  SharedList(Vector items) : items_(std::make_shared<Vector>(std::move(items))) {}
  SharedList(std::initializer_list<Item> items) : items_(std::make_shared<Vector>(items)) {}
  SharedList& operator=(Vector items) {
    items_ = std::make_shared<Vector>(std::move(items));
    return *this;
  }
  SharedList& operator=(std::initializer_list<Item> items) {
    items_ = std::make_shared<Vector>(items);
    return *this;
  }

  // Reading: never copies.
  const Vector& view() const { return items_ ? *items_ : none(); }
  operator const Vector&() const { return view(); }
  size_type size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  const Item& operator[](size_type i) const { return view()[i]; }
  const Item& at(size_type i) const { return view().at(i); }
  const Item& front() const { return view().front(); }
  const Item& back() const { return view().back(); }
  const Item* data() const { return view().data(); }
  const_iterator begin() const { return view().begin(); }
  const_iterator end() const { return view().end(); }
  const_iterator cbegin() const { return view().cbegin(); }
  const_iterator cend() const { return view().cend(); }

  // Writing: the list becomes this copy's own first.
  Vector& edit() {
    if (!items_)
      items_ = std::make_shared<Vector>();
    else if (items_.use_count() > 1)
      items_ = std::make_shared<Vector>(*items_);
    return *items_;
  }
  Item& operator[](size_type i) { return edit()[i]; }
  Item& at(size_type i) { return edit().at(i); }
  Item& front() { return edit().front(); }
  Item& back() { return edit().back(); }
  Item* data() { return edit().data(); }
  iterator begin() { return edit().begin(); }
  iterator end() { return edit().end(); }
  void push_back(const Item& item) { edit().push_back(item); }
  void push_back(Item&& item) { edit().push_back(std::move(item)); }
  template <class... Args>
  Item& emplace_back(Args&&... args) {
    return edit().emplace_back(std::forward<Args>(args)...);
  }
  void pop_back() { edit().pop_back(); }
  void reserve(size_type n) { edit().reserve(n); }
  void resize(size_type n) { edit().resize(n); }
  void clear() { edit().clear(); }
  // Positions may come from either the shared or the own list: they are taken as offsets.
  iterator insert(const_iterator pos, const Item& item) {
    const auto at = offset(pos);
    return edit().insert(edit().begin() + at, item);
  }
  iterator insert(const_iterator pos, Item&& item) {
    const auto at = offset(pos);
    return edit().insert(edit().begin() + at, std::move(item));
  }
  template <class It>
  iterator insert(const_iterator pos, It first, It last) {
    const auto at = offset(pos);
    return edit().insert(edit().begin() + at, first, last);
  }
  iterator erase(const_iterator pos) {
    const auto at = offset(pos);
    return edit().erase(edit().begin() + at);
  }
  iterator erase(const_iterator first, const_iterator last) {
    const auto from = offset(first), to = offset(last);
    return edit().erase(edit().begin() + from, edit().begin() + to);
  }

  // True when both hold the very same stored list (neither changed it since they were copies).
  bool sharesWith(const SharedList& other) const { return items_ && items_ == other.items_; }

  // Like std::erase_if, asking the predicate once per item in order (callers count positions in
  // it), and leaving a shared list shared when nothing matches.
  template <class Pred>
  friend size_type erase_if(SharedList& list, Pred pred) {
    const Vector& shared = list.view();
    size_type first = 0;
    while (first < shared.size() && !pred(shared[first])) ++first;
    if (first == shared.size()) return 0;
    Vector& own = list.edit();
    size_type kept = first;
    for (size_type k = first + 1; k < own.size(); ++k)
      if (!pred(own[k])) own[kept++] = std::move(own[k]);
    const size_type removed = own.size() - kept;
    own.erase(own.begin() + static_cast<std::ptrdiff_t>(kept), own.end());
    return removed;
  }

 private:
  static const Vector& none() {
    static const Vector nothing;
    return nothing;
  }
  // Taken before the write that may give this copy its own list, so a position read from the
  // shared list still names the same item.
  std::ptrdiff_t offset(const_iterator pos) const { return pos - view().cbegin(); }

  std::shared_ptr<Vector> items_;
};

}  // namespace rk::timeline

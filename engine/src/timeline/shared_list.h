// A list (a track's clips) shared between copies of the document until one of them changes it,
// and each of its items shared until one of the lists holding it changes that item.
//
// Every edit works on a copy of the whole timeline and the undo history keeps the state before
// it, so copying a timeline must not copy thousands of clips that the edit never touches. Copies
// share one stored list of items; the first access that could change the list (any non-const
// member) gives that copy a list of its own, which still points at the same items. An item is
// copied only when it is reached for writing (a non-const element access, or dereferencing a
// non-const iterator) while another list holds it too. Reading through a const list never
// copies, so an edit that moves one clip of a long track copies that one clip and the track's
// pointers, not the track's clips.
//
// Two rules keep sharing safe: take references for writing only after the change that may
// follow (a reference read through a const list names the shared item, not the one a later
// write gives this list), and never copy the timeline while holding a reference obtained for
// writing (the copy would share the item the reference writes into).
#pragma once
#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace rk::timeline {

template <class Item>
class SharedList {
  using Slot = std::shared_ptr<Item>;
  using Slots = std::vector<Slot>;

  // The item a slot holds, made the slot's own first: after this, writing it changes no other
  // list that held it.
  static Item& own(Slot& slot) {
    if (slot.use_count() > 1) slot = std::make_shared<Item>(std::as_const(*slot));
    return *slot;
  }

  // A position in a list of slots. Reading positions (Writing = false) hand out the stored item
  // as it is; writing positions make each item they reach this list's own.
  template <bool Writing>
  class Position {
    using SlotPtr = std::conditional_t<Writing, Slot*, const Slot*>;

   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Writing, Item*, const Item*>;
    using reference = std::conditional_t<Writing, Item&, const Item&>;

    Position() = default;
    explicit Position(SlotPtr at) : at_(at) {}
    // A writing position reads as well.
    template <bool W = Writing, class = std::enable_if_t<!W>>
    Position(const Position<true>& other) : at_(other.slot()) {}

    reference operator*() const {
      if constexpr (Writing)
        return own(*at_);
      else
        return **at_;
    }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }

    Position& operator++() {
      ++at_;
      return *this;
    }
    Position operator++(int) {
      Position before = *this;
      ++at_;
      return before;
    }
    Position& operator--() {
      --at_;
      return *this;
    }
    Position operator--(int) {
      Position before = *this;
      --at_;
      return before;
    }
    Position& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    Position& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend Position operator+(Position p, difference_type n) { return p += n; }
    friend Position operator+(difference_type n, Position p) { return p += n; }
    friend Position operator-(Position p, difference_type n) { return p -= n; }
    friend difference_type operator-(const Position& a, const Position& b) { return a.at_ - b.at_; }
    friend bool operator==(const Position& a, const Position& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const Position& a, const Position& b) { return a.at_ <=> b.at_; }

    SlotPtr slot() const { return at_; }

   private:
    SlotPtr at_ = nullptr;
  };

 public:
  using value_type = Item;
  using Vector = std::vector<Item>;
  using iterator = Position<true>;
  using const_iterator = Position<false>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Item&;
  using const_reference = const Item&;

  SharedList() = default;
  SharedList(Vector items) { assign(std::move(items)); }
  SharedList(std::initializer_list<Item> items) { assign(Vector(items)); }
  SharedList& operator=(Vector items) {
    assign(std::move(items));
    return *this;
  }
  SharedList& operator=(std::initializer_list<Item> items) {
    assign(Vector(items));
    return *this;
  }

  // Reading: never copies.
  size_type size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  const Item& operator[](size_type i) const { return *view()[i]; }
  const Item& at(size_type i) const { return *view().at(i); }
  const Item& front() const { return *view().front(); }
  const Item& back() const { return *view().back(); }
  const_iterator begin() const { return const_iterator(view().data()); }
  const_iterator end() const { return const_iterator(view().data() + view().size()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  // The position of the very item stored here (as read or written through this list), or size()
  // when this list does not hold it.
  size_type indexOf(const Item* item) const {
    const Slots& slots = view();
    for (size_type i = 0; i < slots.size(); ++i)
      if (slots[i].get() == item) return i;
    return slots.size();
  }

  // Writing: the list, then each item reached, becomes this copy's own first.
  Item& operator[](size_type i) { return own(edit()[i]); }
  Item& at(size_type i) { return own(edit().at(i)); }
  Item& front() { return own(edit().front()); }
  Item& back() { return own(edit().back()); }
  iterator begin() { return iterator(edit().data()); }
  iterator end() { return iterator(edit().data() + edit().size()); }
  void push_back(const Item& item) { edit().push_back(std::make_shared<Item>(item)); }
  void push_back(Item&& item) { edit().push_back(std::make_shared<Item>(std::move(item))); }
  template <class... Args>
  Item& emplace_back(Args&&... args) {
    return *edit().emplace_back(std::make_shared<Item>(std::forward<Args>(args)...));
  }
  void pop_back() { edit().pop_back(); }
  void reserve(size_type n) { edit().reserve(n); }
  void resize(size_type n) {
    Slots& slots = edit();
    const size_type was = slots.size();
    slots.resize(n);
    for (size_type i = was; i < n; ++i) slots[i] = std::make_shared<Item>();
  }
  void clear() { edit().clear(); }
  // Positions may come from either the shared or the own list: they are taken as offsets.
  iterator insert(const_iterator pos, const Item& item) {
    return insertSlot(offset(pos), std::make_shared<Item>(item));
  }
  iterator insert(const_iterator pos, Item&& item) {
    return insertSlot(offset(pos), std::make_shared<Item>(std::move(item)));
  }
  template <class It>
  iterator insert(const_iterator pos, It first, It last) {
    const auto at = offset(pos);
    Slots added;
    for (; first != last; ++first) added.push_back(std::make_shared<Item>(*first));
    Slots& slots = edit();
    slots.insert(slots.begin() + at, std::make_move_iterator(added.begin()),
                 std::make_move_iterator(added.end()));
    return iterator(slots.data() + at);
  }
  iterator erase(const_iterator pos) {
    const auto at = offset(pos);
    Slots& slots = edit();
    slots.erase(slots.begin() + at);
    return iterator(slots.data() + at);
  }
  iterator erase(const_iterator first, const_iterator last) {
    const auto from = offset(first), to = offset(last);
    Slots& slots = edit();
    slots.erase(slots.begin() + from, slots.begin() + to);
    return iterator(slots.data() + from);
  }

  // Like std::stable_sort by `less`, reordering the stored items without copying any of them.
  template <class Less>
  void stableSort(Less less) {
    const Slots& shared = view();
    const auto earlier = [&less](const Slot& a, const Slot& b) {
      return less(std::as_const(*a), std::as_const(*b));
    };
    if (std::is_sorted(shared.begin(), shared.end(), earlier)) return;
    Slots& slots = edit();
    std::stable_sort(slots.begin(), slots.end(), earlier);
  }

  // True when both hold the very same stored list (neither changed it since they were copies).
  bool sharesWith(const SharedList& other) const { return slots_ && slots_ == other.slots_; }

  // Like std::erase_if, asking the predicate once per item in order (callers count positions in
  // it), and leaving a shared list shared when nothing matches.
  template <class Pred>
  friend size_type erase_if(SharedList& list, Pred pred) {
    const Slots& shared = list.view();
    size_type first = 0;
    while (first < shared.size() && !pred(std::as_const(*shared[first]))) ++first;
    if (first == shared.size()) return 0;
    Slots& own = list.edit();
    size_type kept = first;
    for (size_type k = first + 1; k < own.size(); ++k)
      if (!pred(std::as_const(*own[k]))) own[kept++] = std::move(own[k]);
    const size_type removed = own.size() - kept;
    own.erase(own.begin() + static_cast<std::ptrdiff_t>(kept), own.end());
    return removed;
  }

 private:
  static const Slots& none() {
    static const Slots nothing;
    return nothing;
  }
  const Slots& view() const { return slots_ ? *slots_ : none(); }
  // The list made this copy's own; its items may still be shared.
  Slots& edit() {
    if (!slots_)
      slots_ = std::make_shared<Slots>();
    else if (slots_.use_count() > 1)
      slots_ = std::make_shared<Slots>(*slots_);
    return *slots_;
  }
  void assign(Vector items) {
    auto slots = std::make_shared<Slots>();
    slots->reserve(items.size());
    for (Item& item : items) slots->push_back(std::make_shared<Item>(std::move(item)));
    slots_ = std::move(slots);
  }
  iterator insertSlot(std::ptrdiff_t at, Slot slot) {
    Slots& slots = edit();
    slots.insert(slots.begin() + at, std::move(slot));
    return iterator(slots.data() + at);
  }
  // Taken before the write that may give this copy its own list, so a position read from the
  // shared list still names the same item.
  std::ptrdiff_t offset(const_iterator pos) const { return pos.slot() - view().data(); }

  std::shared_ptr<Slots> slots_;
};

}  // namespace rk::timeline

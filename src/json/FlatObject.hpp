#pragma once

// The object type of json::Value: the members in one vector, sorted by key in byte order, each
// key once. A std::map spends a tree node of its own on every member (96 bytes beside the key
// and the value); here a member costs its key and its value and nothing more, and a lookup is a
// binary search. Keys are kept sorted, so iterating an object gives its members in the order
// they are written.
//
// A reader that adds members one after another in the order of its text appends them with
// appendUnsorted and calls restoreOrder once when the object ends: sorting once instead of
// inserting each member at its place keeps a large object with shuffled keys from costing
// quadratic time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace json {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct FlatObject
    : std::vector<std::pair<Key, T>, typename std::allocator_traits<
                                         Allocator>::template rebind_alloc<std::pair<Key, T>>> {
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<
      std::pair<Key, T>,
      typename std::allocator_traits<Allocator>::template rebind_alloc<std::pair<Key, T>>>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  // Transparent, so that nlohmann-json looks members up by a string_view or a literal without
  // making a key first.
  using key_compare = std::less<>;

  FlatObject() noexcept(noexcept(Container())) : Container{} {}
  explicit FlatObject(const Allocator& allocator) : Container(allocator) {}
  template <class It>
  FlatObject(It first, It last, const Allocator& allocator = Allocator()) : Container(allocator) {
    insert(first, last);
  }
  FlatObject(std::initializer_list<value_type> members, const Allocator& allocator = Allocator())
      : Container(allocator) {
    insert(members.begin(), members.end());
  }

  // As a std::map: an existing member keeps its value.
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    iterator at = lowerBound(key);
    if (at != this->end() && !key_compare()(key, at->first)) {
      return {at, false};
    }
    return {Container::emplace(at, std::forward<K>(key), std::forward<V>(value)), true};
  }
  std::pair<iterator, bool> insert(const value_type& member) {
    return emplace(member.first, member.second);
  }
  std::pair<iterator, bool> insert(value_type&& member) {
    return emplace(std::move(member.first), std::move(member.second));
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) {
      emplace(first->first, first->second);
    }
  }

  // By key only: the vector's own operator[] by position is hidden, which this class's code
  // does not use.
  template <class K>
  requires(!std::is_integral_v<std::remove_cvref_t<K>>) T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K>
  requires(!std::is_integral_v<std::remove_cvref_t<K>>) const T& operator[](const K& key) const {
    return at(key);
  }
  template <class K>
  T& at(const K& key) {
    iterator found = find(key);
    if (found == this->end()) {
      throw std::out_of_range("key not found");
    }
    return found->second;
  }
  template <class K>
  const T& at(const K& key) const {
    const_iterator found = find(key);
    if (found == this->end()) {
      throw std::out_of_range("key not found");
    }
    return found->second;
  }

  template <class K>
  iterator find(const K& key) {
    iterator at = lowerBound(key);
    return at != this->end() && !key_compare()(key, at->first) ? at : this->end();
  }
  template <class K>
  const_iterator find(const K& key) const {
    const_iterator at = lowerBound(key);
    return at != this->end() && !key_compare()(key, at->first) ? at : this->end();
  }
  template <class K>
  size_type count(const K& key) const {
    return find(key) != this->end() ? 1 : 0;
  }

  template <class K, std::enable_if_t<!std::is_convertible_v<K, const_iterator> &&
                                          !std::is_convertible_v<K, iterator>,
                                      int> = 0>
  size_type erase(const K& key) {
    iterator found = find(key);
    if (found == this->end()) {
      return 0;
    }
    Container::erase(found);
    return 1;
  }
  iterator erase(const_iterator at) { return Container::erase(at); }
  iterator erase(iterator at) { return Container::erase(at); }
  iterator erase(const_iterator first, const_iterator last) {
    return Container::erase(first, last);
  }

  // Adds a member at the end, whatever its key; restoreOrder must follow before the object is
  // used as an object.
  T& appendUnsorted(Key key) { return Container::emplace_back(std::move(key), T{}).second; }

  // Sorts the members appended since the object was last in order, and of a key given more than
  // once keeps the last value, as assigning it member by member would. The spare capacity goes.
  void restoreOrder() {
    const Container& members = *this;
    bool sorted = true;
    for (size_type i = 1; i < members.size() && sorted; ++i) {
      sorted = members[i - 1].first < members[i].first;
    }
    if (!sorted) {
      sortKeepingLast();
    }
    this->shrink_to_fit();
  }

 private:
  template <class K>
  iterator lowerBound(const K& key) {
    return std::lower_bound(
        this->begin(), this->end(), key,
        [](const value_type& member, const K& k) { return key_compare()(member.first, k); });
  }
  template <class K>
  const_iterator lowerBound(const K& key) const {
    return std::lower_bound(
        this->begin(), this->end(), key,
        [](const value_type& member, const K& k) { return key_compare()(member.first, k); });
  }

  // The order is found on a list of positions, each with the first bytes of its key, and the
  // members are then moved into it in place: sorting the members themselves would need a second
  // vector as long as the object, and comparing the bytes in the list keeps most comparisons
  // from reaching into the members at all.
  struct Arrival {
    std::uint64_t prefix;    // the key's first 8 bytes, big-endian, zero-padded
    std::uint32_t position;  // an object of 2^32 members would not fit in memory
  };
  static std::uint64_t prefixOf(const Key& key) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      prefix = (prefix << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0U);
    }
    return prefix;
  }

  void sortKeepingLast() {
    Container& members = *this;
    const size_type n = members.size();
    std::vector<Arrival> order(n);
    for (size_type i = 0; i < n; ++i) {
      order[i] = Arrival{prefixOf(members[i].first), static_cast<std::uint32_t>(i)};
    }
    // Equal prefixes are decided by the whole keys, and equal keys by their order of arrival.
    std::sort(order.begin(), order.end(), [&](const Arrival& a, const Arrival& b) {
      if (a.prefix != b.prefix) {
        return a.prefix < b.prefix;
      }
      const int c = members[a.position].first.compare(members[b.position].first);
      return c < 0 || (c == 0 && a.position < b.position);
    });
    // Of each run of equal keys the last position wins; the others go to the end, to be dropped.
    size_type kept = 0;
    std::vector<Arrival> dropped;
    for (size_type i = 0; i < n; ++i) {
      if (i + 1 < n && members[order[i].position].first == members[order[i + 1].position].first) {
        dropped.push_back(order[i]);
      } else {
        order[kept++] = order[i];
      }
    }
    std::copy(dropped.begin(), dropped.end(), order.begin() + static_cast<std::ptrdiff_t>(kept));
    // order[i].position is where the member that belongs at i is now: follow each cycle once.
    for (size_type start = 0; start < n; ++start) {
      if (order[start].position == start) {
        continue;
      }
      value_type carried = std::move(members[start]);
      size_type at = start;
      while (order[at].position != start) {
        const size_type from = order[at].position;
        members[at] = std::move(members[from]);
        order[at].position = static_cast<std::uint32_t>(at);
        at = from;
      }
      members[at] = std::move(carried);
      order[at].position = static_cast<std::uint32_t>(at);
    }
    this->resize(kept);
  }
};

}  // namespace json

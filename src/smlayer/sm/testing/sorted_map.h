// For the tests' models that pick an entry at random: an ordered map kept as
// one sorted vector, so that the n-th entry is begin() + n where a std::map
// walks n nodes to it. It keeps std::map's order and the part of its
// interface the models use; an insert or an erase moves the entries after
// it, and invalidates iterators as a vector's do.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace sm_testing {

template <class K, class V>
class sorted_map {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() { return _v.begin(); }
  iterator end() { return _v.end(); }
  const_iterator begin() const { return _v.begin(); }
  const_iterator end() const { return _v.end(); }
  size_t size() const { return _v.size(); }
  bool empty() const { return _v.empty(); }

  iterator lower_bound(const K& k) {
    return std::lower_bound(_v.begin(), _v.end(), k, key_less);
  }
  const_iterator lower_bound(const K& k) const {
    return std::lower_bound(_v.begin(), _v.end(), k, key_less);
  }
  iterator find(const K& k) {
    const iterator it = lower_bound(k);
    return it != _v.end() && !(k < it->first) ? it : _v.end();
  }
  const_iterator find(const K& k) const {
    const const_iterator it = lower_bound(k);
    return it != _v.end() && !(k < it->first) ? it : _v.end();
  }
  size_t count(const K& k) const { return find(k) != _v.end() ? 1 : 0; }

  V& operator[](const K& k) {
    iterator it = lower_bound(k);
    if (it == _v.end() || k < it->first) it = _v.insert(it, value_type(k, V()));
    return it->second;
  }
  iterator erase(const_iterator it) { return _v.erase(it); }
  size_t erase(const K& k) {
    const iterator it = find(k);
    if (it == _v.end()) return 0;
    _v.erase(it);
    return 1;
  }

 private:
  static bool key_less(const value_type& e, const K& k) { return e.first < k; }

  std::vector<value_type> _v;
};

}  // namespace sm_testing

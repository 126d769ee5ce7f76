// Insert and erase for the hash maps whose entries come and go with every
// connection (a loop's handles and descriptors, the id registry): erased
// nodes are kept, up to a bound, and filled again by the next insert, so a
// short connection costs no heap allocation there. Release() frees the
// spares once a burst is over: they were allocated all through it, and a
// few thousand of them spread over the heap keep its pages resident.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace ky {

template <class Map>
class MapNodeSpares {
 public:
  // map[key] = value.
  void Set(Map& map, const typename Map::key_type& key, const typename Map::mapped_type& value) {
    if (spares_.empty()) {
      map[key] = value;
      return;
    }
    typename Map::node_type node = std::move(spares_.back());
    spares_.pop_back();
    node.key() = key;
    node.mapped() = value;
    auto result = map.insert(std::move(node));
    if (!result.inserted) {
      result.position->second = value;
      Keep(std::move(result.node));
    }
  }

  // map.erase(key).
  void Erase(Map& map, const typename Map::key_type& key) {
    typename Map::node_type node = map.extract(key);
    if (!node.empty()) Keep(std::move(node));
  }

  // Frees the spares.
  void Release() { std::vector<typename Map::node_type>().swap(spares_); }

 private:
  static constexpr size_t kMaxSpares = 64;

  void Keep(typename Map::node_type node) {
    if (spares_.size() < kMaxSpares) spares_.push_back(std::move(node));
  }

  std::vector<typename Map::node_type> spares_;
};

}  // namespace ky

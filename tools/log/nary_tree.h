#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <utility>

namespace kyvo {

// A tree with a fixed fan-out of N children per node. Children are owned through shared
// pointers; the parent link is a plain back-pointer that a dying node clears in its
// children, so no child ever points at a destroyed parent.
template <typename T, std::size_t N>
struct nary_tree {
  struct node {
    T value{};
    std::array<std::shared_ptr<node>, N> children{};
    node* parent = nullptr;  // not owned; empty at the root

    node() = default;
    explicit node(T v) : value(std::move(v)) {}
    node(const node&) = delete;
    node& operator=(const node&) = delete;

    ~node() {
      for (auto& child : children) {
        if (child) child->parent = nullptr;
      }
      // Released from the last child to the first.
      for (std::size_t i = N; i-- > 0;) children[i].reset();
    }

    bool IsLeaf() const noexcept {
      for (const auto& child : children) {
        if (child) return false;
      }
      return true;
    }
  };

  using node_ptr = std::shared_ptr<node>;

  // A leaf: no children, no parent. One allocation holds the node and its reference count.
  static node_ptr MakeLeaf(T value) { return std::make_shared<node>(std::move(value)); }

  // An inner node with the default value that takes over the given children (the caller's
  // pointers are left empty) and becomes the parent of each non-empty one.
  template <typename... Children>
    requires(sizeof...(Children) == N)
  static node_ptr MakeParent(Children&... children) {
    auto parent = std::make_shared<node>();
    std::size_t i = 0;
    ((parent->children[i++] = std::move(children)), ...);
    for (auto& child : parent->children) {
      if (child) child->parent = parent.get();
    }
    return parent;
  }
};

}  // namespace kyvo

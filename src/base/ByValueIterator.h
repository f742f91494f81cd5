// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <iterator>

// A forward iterator over a compact list that builds each element when it is read: it holds
// the list and an index, and gives list[index] by value.
template <typename List, typename Value, typename Index>
class ByValueIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    ByValueIterator() = default;
    ByValueIterator(const List* list, Index at) : list_(list), at_(at) {}
    Value operator*() const { return (*list_)[at_]; }
    ByValueIterator& operator++()
    {
        ++at_;
        return *this;
    }
    ByValueIterator operator++(int)
    {
        ByValueIterator before = *this;
        ++at_;
        return before;
    }
    bool operator==(const ByValueIterator& other) const { return at_ == other.at_; }
    bool operator!=(const ByValueIterator& other) const { return at_ != other.at_; }

private:
    const List* list_ = nullptr;
    Index at_ = 0;
};

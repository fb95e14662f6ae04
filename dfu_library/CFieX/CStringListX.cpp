/*
 * Implements a list of texts whose positions remember both a node and the list it belongs to.
 * Methods that take a position check both before using it, so a position from another list or past
 * the end never reaches the underlying iterator. Removal returns the text by value, because the
 * node is gone afterwards.
 */
#include "dfu_library/CFieX/CStringListX.h"

#include <algorithm>

CStringX CStringListX::GetNext(POSITION& position) {
    if (position.list_ != &nodes_ || !position.IsValid())
        return {};
    CStringX text = *position.it_;
    ++position.it_;
    return text;
}

CStringListX::POSITION CStringListX::AddHead(const CStringX& text) {
    nodes_.push_front(text);
    return {&nodes_, nodes_.begin()};
}

CStringListX::POSITION CStringListX::AddTail(const CStringX& text) {
    nodes_.push_back(text);
    return {&nodes_, std::prev(nodes_.end())};
}

void CStringListX::AddHead(const CStringListX& other) {
    nodes_.insert(nodes_.begin(), other.nodes_.begin(), other.nodes_.end());
}

void CStringListX::AddTail(const CStringListX& other) {
    nodes_.insert(nodes_.end(), other.nodes_.begin(), other.nodes_.end());
}

CStringListX::POSITION CStringListX::InsertBefore(POSITION position, const CStringX& text) {
    // An unusable position is not an error: the text goes to the head here, and to the tail in
    // InsertAfter.
    if (position.list_ != &nodes_ || !position.IsValid())
        return AddHead(text);
    return {&nodes_, nodes_.insert(position.it_, text)};
}

CStringListX::POSITION CStringListX::InsertAfter(POSITION position, const CStringX& text) {
    if (position.list_ != &nodes_ || !position.IsValid())
        return AddTail(text);
    return {&nodes_, nodes_.insert(std::next(position.it_), text)};
}

CStringX CStringListX::RemoveHead() {
    if (nodes_.empty())
        return {};
    CStringX text = nodes_.front();
    nodes_.pop_front();
    return text;
}

CStringX CStringListX::RemoveTail() {
    if (nodes_.empty())
        return {};
    CStringX text = nodes_.back();
    nodes_.pop_back();
    return text;
}

void CStringListX::RemoveAt(POSITION position) {
    // Afterwards the caller's own copies of this position must not be used, since IsValid cannot
    // tell that the node was erased.
    if (position.list_ == &nodes_ && position.IsValid())
        nodes_.erase(position.it_);
}

CStringListX::POSITION CStringListX::Find(const CStringX& text) {
    // A miss yields the end iterator, which IsValid reports as false.
    return {&nodes_, std::find(nodes_.begin(), nodes_.end(), text)};
}

#pragma once
// An ordered list of texts with positions that stay valid while other nodes come and go.

#include "dfu_library/CFieX/CStringX.h"

#include <list>

class CStringListX {
    using Nodes = std::list<CStringX>;

public:
    // A node of the list, or no text (a position past either end).
    class POSITION {
    public:
        POSITION() = default;
        bool IsValid() const { return list_ && it_ != list_->end(); }
        explicit operator bool() const { return IsValid(); }

    private:
        friend class CStringListX;
        POSITION(Nodes* list, Nodes::iterator it) : list_(list), it_(it) {}
        Nodes* list_ = nullptr;
        Nodes::iterator it_;
    };

    std::uint32_t GetCount() const { return std::uint32_t(nodes_.size()); }
    bool IsEmpty() const { return nodes_.empty(); }
    CStringX GetHead() const { return nodes_.empty() ? CStringX() : nodes_.front(); }
    CStringX GetTail() const { return nodes_.empty() ? CStringX() : nodes_.back(); }
    POSITION GetHeadPosition() { return {&nodes_, nodes_.begin()}; }
    POSITION GetTailPosition() { return {&nodes_, nodes_.empty() ? nodes_.end() : std::prev(nodes_.end())}; }
    // The text at the position (none past the ends); the position moves to the next node.
    CStringX GetNext(POSITION& position);
    POSITION AddHead(const CStringX& text);
    POSITION AddTail(const CStringX& text);
    void AddHead(const CStringListX& other);
    void AddTail(const CStringListX& other);
    POSITION InsertBefore(POSITION position, const CStringX& text);
    POSITION InsertAfter(POSITION position, const CStringX& text);
    CStringX RemoveHead();
    CStringX RemoveTail();
    void RemoveAt(POSITION position);
    void RemoveAll() { nodes_.clear(); }
    POSITION Find(const CStringX& text);

private:
    Nodes nodes_;
};

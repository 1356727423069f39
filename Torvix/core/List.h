/*
 * Stores values in heap nodes joined into a ring through a dummy head, which is also the position
 * End() returns. Because the ring is closed, inserting and erasing need no special case for an
 * empty list or for either end. Calls that take an index walk from the front through GetIter and
 * then work on the iterator it found, so their cost grows with the index.
 */
#pragma once
// Doubly linked list around a sentinel node. No lock: its one owner serialises every call.

#include <cassert>

namespace Utils {

template <class T>
class CList {
public:
    struct tNodePrivate {
        tNodePrivate* m_pNext = nullptr;
        tNodePrivate* m_pPrev = nullptr;
        T m_Data{};
    };

    class Iterator {
    public:
        Iterator() : m_pNode(nullptr) {}
        explicit Iterator(tNodePrivate* node) : m_pNode(node) {}

        Iterator& operator++()
        {
            m_pNode = m_pNode->m_pNext;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            m_pNode = m_pNode->m_pNext;
            return before;
        }
        T& operator*() const { return m_pNode->m_Data; }
        bool operator!=(const Iterator& other) const { return m_pNode != other.m_pNode; }
        bool operator==(const Iterator& other) const { return m_pNode == other.m_pNode; }

    private:
        friend class CList;
        tNodePrivate* m_pNode;
    };

    CList() : m_pHead(new tNodePrivate()), m_nSize(0)
    {
        // An empty list is the head linked to itself, which makes Begin() equal End().
        m_pHead->m_pNext = m_pHead;
        m_pHead->m_pPrev = m_pHead;
    }

    ~CList()
    {
        Erase(Begin(), End());
        delete m_pHead;
        m_pHead = nullptr;
    }

    // Nodes are owned by the list; a copy would free them twice.
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;

    int GetSize() const { return m_nSize; }
    Iterator Begin() const { return Iterator(m_pHead->m_pNext); }
    Iterator End() const { return Iterator(m_pHead); }

    // A negative index, or one at or past the size, gives false and leaves the caller's iterator
    // unchanged.
    bool GetIter(int index, Iterator& it) const
    {
        if (index < 0)
            return false;
        int i = 0;
        for (Iterator pos = Begin(); pos != End(); ++pos, ++i) {
            if (i == index) {
                it = pos;
                return true;
            }
        }
        return false;
    }

    // Places the value before pos, so End() appends. A default-made Iterator holds null and must
    // not be passed, as its node is dereferenced.
    void Insert(Iterator pos, const T& value)
    {
        tNodePrivate* node = new tNodePrivate();
        node->m_Data = value;
        node->m_pNext = pos.m_pNode;
        node->m_pPrev = pos.m_pNode->m_pPrev;
        // The old predecessor is reached through pos, so it is linked before pos's m_pPrev is
        // overwritten.
        pos.m_pNode->m_pPrev->m_pNext = node;
        pos.m_pNode->m_pPrev = node;
        ++m_nSize;
    }

    bool Insert(int index, const T& value)
    {
        // GetIter rejects an index equal to the size, so appending is handled first: with 3
        // elements, index 3 appends and index 4 fails.
        if (index == m_nSize) {
            Insert(End(), value);
            return true;
        }
        Iterator pos;
        if (!GetIter(index, pos))
            return false;
        Insert(pos, value);
        return true;
    }

    void PushBack(const T& value) { Insert(End(), value); }
    void Add(const T& value) { Insert(End(), value); }

    void PopFront()
    {
        if (m_nSize > 0)
            Erase(Begin());
    }

    // Callers check the size first; an index outside the list yields the sentinel's unused element.
    T& operator[](int index) const
    {
        Iterator pos;
        if (!GetIter(index, pos)) {
            assert(!"list index out of range");
            return m_pHead->m_Data;
        }
        return *pos;
    }

    // Iterators to the erased node dangle afterwards; those to other nodes stay valid.
    void Erase(Iterator pos)
    {
        if (pos.m_pNode == nullptr || pos.m_pNode == m_pHead)
            return;
        tNodePrivate* node = pos.m_pNode;
        node->m_pPrev->m_pNext = node->m_pNext;
        node->m_pNext->m_pPrev = node->m_pPrev;
        delete node;
        --m_nSize;
    }

    bool Erase(int index)
    {
        Iterator pos;
        if (!GetIter(index, pos))
            return false;
        Erase(pos);
        return true;
    }

    bool RemoveAt(int index) { return Erase(index); }

    void Erase(Iterator first, Iterator last)
    {
        // The successor is taken before the node is freed. Meeting the head ends the walk even if
        // last was not reached.
        while (first != last && first.m_pNode != m_pHead) {
            Iterator next = first;
            ++next;
            Erase(first);
            first = next;
        }
    }

private:
    tNodePrivate* m_pHead;
    int m_nSize;
};

} // namespace Utils

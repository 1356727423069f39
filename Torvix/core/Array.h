#pragma once
// Growable array of separately heap-allocated element copies, guarded by its own recursive lock.
// Every operation but Lock() takes the lock; hold Lock() with CSyncAutoLock across several calls
// (for example GetSize followed by indexing) when they must see one state.

#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>

#include "core/SyncLock.h"

namespace Utils {

template <class T>
class CArray {
public:
    CArray() : m_ppElements(nullptr), m_nCapacity(10), m_nSize(0), m_nGrowBy(10)
    {
        m_ppElements = AllocTable(m_nCapacity);
        if (m_ppElements == nullptr)
            m_nCapacity = 0;
    }

    CArray(unsigned int capacity, unsigned int growBy)
        : m_ppElements(nullptr), m_nCapacity(capacity), m_nSize(0), m_nGrowBy(growBy == 0 ? 1 : growBy)
    {
        m_ppElements = AllocTable(m_nCapacity);
        if (m_ppElements == nullptr)
            m_nCapacity = 0;
    }

    CArray(const CArray& other) : m_ppElements(nullptr), m_nCapacity(10), m_nSize(0), m_nGrowBy(10)
    {
        CSyncAutoLock guard(m_ArrayLock);
        *this = other;
    }

    ~CArray()
    {
        CSyncAutoLock guard(m_ArrayLock);
        RemoveAll();
        delete[] m_ppElements;
        m_ppElements = nullptr;
        m_nCapacity = 0;
        m_nSize = 0;
        m_nGrowBy = 0;
    }

    CArray& operator=(const CArray& other)
    {
        CSyncAutoLock guard(m_ArrayLock);
        if (&other == this)
            return *this;
        // Always the target first, then the source.
        CSyncAutoLock sourceGuard(other.Lock());
        if (m_ppElements != nullptr) {
            RemoveAll();
            delete[] m_ppElements;
            m_ppElements = nullptr;
        }
        m_nCapacity = other.m_nCapacity;
        m_nGrowBy = other.m_nGrowBy;
        m_nSize = 0;
        m_ppElements = AllocTable(m_nCapacity);
        if (m_ppElements == nullptr) {
            m_nCapacity = 0;
            return *this;
        }
        for (unsigned int i = 0; i < other.m_nSize; ++i) {
            if (other.m_ppElements[i] != nullptr)
                m_ppElements[i] = new (std::nothrow) T(*other.m_ppElements[i]);
        }
        m_nSize = other.m_nSize;
        return *this;
    }

    void Add(const T& value)
    {
        CSyncAutoLock guard(m_ArrayLock);
        if (m_nSize == m_nCapacity && !GrowArray(0))
            return;
        T* copy = new (std::nothrow) T(value);
        if (copy == nullptr)
            return;
        m_ppElements[m_nSize++] = copy;
    }

    bool Insert(unsigned int index, const T& value)
    {
        CSyncAutoLock guard(m_ArrayLock);
        if (index > m_nSize)
            return false;
        if (index == m_nSize) {
            unsigned int before = m_nSize;
            Add(value);
            return m_nSize != before;
        }
        if (m_nSize == m_nCapacity && !GrowArray(0))
            return false;
        T* copy = new (std::nothrow) T(value);
        if (copy == nullptr)
            return false;
        std::memmove(m_ppElements + index + 1, m_ppElements + index, (m_nSize - index) * sizeof(T*));
        m_ppElements[index] = copy;
        ++m_nSize;
        return true;
    }

    bool SetAt(const T& value, unsigned int index)
    {
        CSyncAutoLock guard(m_ArrayLock);
        if (index >= m_nSize)
            return false;
        T* copy = new (std::nothrow) T(value);
        if (copy == nullptr)
            return false;
        FreeElement(m_ppElements[index]);
        m_ppElements[index] = copy;
        return true;
    }

    bool RemoveAt(unsigned int index)
    {
        CSyncAutoLock guard(m_ArrayLock);
        if (index >= m_nSize)
            return false;
        FreeElement(m_ppElements[index]);
        std::memmove(m_ppElements + index, m_ppElements + index + 1, (m_nSize - index - 1) * sizeof(T*));
        m_ppElements[m_nSize - 1] = nullptr;
        --m_nSize;
        return true;
    }

    bool Remove(const T& value)
    {
        CSyncAutoLock guard(m_ArrayLock);
        int index = Find(value);
        if (index < 0)
            return false;
        return RemoveAt(static_cast<unsigned int>(index));
    }

    void RemoveAll()
    {
        CSyncAutoLock guard(m_ArrayLock);
        for (unsigned int i = 0; i < m_nSize; ++i) {
            if (m_ppElements[i] != nullptr) {
                try {
                    delete m_ppElements[i];
                } catch (...) {
                    // One element failing to go away must not keep the others alive.
                }
                m_ppElements[i] = nullptr;
            }
        }
        m_nSize = 0;
    }

    void RemoveDuplicates()
    {
        CSyncAutoLock guard(m_ArrayLock);
        unsigned int i = 0;
        while (i < m_nSize) {
            bool removed = false;
            if (m_ppElements[i] != nullptr) {
                for (unsigned int j = 0; j < i; ++j) {
                    if (m_ppElements[j] != nullptr && *m_ppElements[i] == *m_ppElements[j]) {
                        RemoveAt(i);
                        removed = true;
                        break;
                    }
                }
            }
            if (!removed)
                ++i;
        }
    }

    int Find(const T& value) const
    {
        CSyncAutoLock guard(m_ArrayLock);
        for (unsigned int i = 0; i < m_nSize; ++i) {
            if (m_ppElements[i] != nullptr && *m_ppElements[i] == value)
                return static_cast<int>(i);
        }
        return -1;
    }

    // Indexing at or past the end appends exactly one default element and returns it:
    // callers rely on this to fill arrays by index.
    T& operator[](unsigned int index) const
    {
        CArray* self = const_cast<CArray*>(this);
        CSyncAutoLock guard(m_ArrayLock);
        if (index >= m_nSize) {
            // Made in its slot: a default element copied in would cost a second construction.
            if (m_nSize == m_nCapacity && !self->GrowArray(0))
                return OutOfMemoryElement();
            T* element = new (std::nothrow) T();
            if (element == nullptr)
                return OutOfMemoryElement();
            self->m_ppElements[self->m_nSize++] = element;
            return *element;
        }
        if (m_ppElements[index] == nullptr) {
            m_ppElements[index] = new (std::nothrow) T();
            if (m_ppElements[index] == nullptr)
                return OutOfMemoryElement();
        }
        return *m_ppElements[index];
    }

    unsigned int GetSize() const
    {
        CSyncAutoLock guard(m_ArrayLock);
        return m_nSize;
    }

    bool IsEmpty() const
    {
        CSyncAutoLock guard(m_ArrayLock);
        return m_nSize == 0;
    }

    unsigned int GetCapacity() const
    {
        CSyncAutoLock guard(m_ArrayLock);
        return m_nCapacity;
    }

    // Reserves slots only; the size never changes.
    bool SetSize(unsigned int count)
    {
        CSyncAutoLock guard(m_ArrayLock);
        if (count <= m_nCapacity)
            return false;
        return GrowArray(static_cast<int>(count - m_nCapacity));
    }

    bool GrowArray(int count)
    {
        CSyncAutoLock guard(m_ArrayLock);
        if (count < 0)
            return false;
        unsigned int step = count == 0 ? m_nGrowBy : static_cast<unsigned int>(count);
        unsigned int newCapacity = m_nCapacity + step;
        if (newCapacity < m_nCapacity)
            return false;
        T** table = AllocTable(newCapacity);
        if (table == nullptr)
            return false;
        if (m_ppElements != nullptr) {
            if (m_nSize > 0)
                std::memcpy(table, m_ppElements, m_nSize * sizeof(T*));
            delete[] m_ppElements;
        }
        m_ppElements = table;
        m_nCapacity = newCapacity;
        return true;
    }

    // Appends copies of the source's elements.
    void Copy(const CArray& other)
    {
        CSyncAutoLock guard(m_ArrayLock);
        if (&other == this)
            return;
        CSyncAutoLock sourceGuard(other.Lock());
        unsigned int newSize = m_nSize + other.m_nSize;
        if (other.m_nSize == 0)
            return;
        if (m_nCapacity < newSize) {
            unsigned int wanted = (newSize / m_nGrowBy + 1) * m_nGrowBy;
            if (!GrowArray(static_cast<int>(wanted - m_nCapacity)))
                return;
        }
        for (unsigned int i = 0; i < other.m_nSize; ++i) {
            const T* source = other.m_ppElements[i];
            T* copy = source != nullptr ? new (std::nothrow) T(*source) : new (std::nothrow) T();
            if (copy == nullptr)
                break;
            m_ppElements[m_nSize++] = copy;
        }
    }

    CArray& operator+=(const CArray& other)
    {
        if (&other != this)
            Copy(other);
        return *this;
    }

    // The array's lock, not taken: hold it with CSyncAutoLock across several calls.
    CSyncLock& Lock() const { return m_ArrayLock; }

private:
    static T** AllocTable(unsigned int capacity)
    {
        if (capacity == 0)
            return nullptr;
        T** table = new (std::nothrow) T*[capacity];
        if (table != nullptr)
            std::memset(table, 0, capacity * sizeof(T*));
        return table;
    }

    static void FreeElement(T* element)
    {
        try {
            delete element;
        } catch (...) {
        }
    }

    // Stands in for the element that could not be appended for want of memory.
    // The spare lives on the heap: a thread-local object per element type would put every message
    // class of the catalogue into each thread's static TLS, which small thread stacks cannot hold.
    // Without memory even for the spare there is nothing sound left to hand out.
    static T& OutOfMemoryElement()
    {
        static thread_local std::unique_ptr<T> spare;
        if (!spare) {
            spare.reset(new (std::nothrow) T());
            if (!spare)
                std::abort();
        }
        *spare = T();
        return *spare;
    }

    mutable CSyncLock m_ArrayLock;
    T** m_ppElements;
    unsigned int m_nCapacity;
    unsigned int m_nSize;
    unsigned int m_nGrowBy;
};

} // namespace Utils

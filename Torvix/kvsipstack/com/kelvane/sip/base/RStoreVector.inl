// Member templates of RStoreVector: in a header so that lists of any entry type kept in
// a store (headers, SDP fields) share one implementation.
#pragma once

namespace com::kelvane::sip {

template <class T>
T* RStoreVector<T>::Allocate(RStoreBase* aStore, T* aElement) {
    if (!aElement) return nullptr;
    if (m_count <= 0) {
        m_count = 1;
        m_capacity = 1;
        m_data = (void*)aElement;
        return aElement;
    }
    if (m_capacity > 1 && m_count < m_capacity) {
        ((T**)m_data.getPtr())[m_count++] = aElement;
        return aElement;
    }
    if (!aStore) return nullptr;
    long step = aStore->getInstMax();
    if (step <= 0) step = 3;
    // Long lists widen geometrically: every outgrown array stays behind in the store.
    if (m_capacity >= 32) step = m_capacity;
    long newCap = (long)m_capacity + step;
    if (newCap > 0x7FFF) newCap = 0x7FFF;  // the count is 16 bits
    if (newCap <= m_count) return nullptr;
    T** arr = static_cast<T**>(aStore->Allocate(newCap * (long)sizeof(T*)));
    if (!arr) return nullptr;
    if (m_capacity <= 1)
        arr[0] = (T*)m_data.getPtr();
    else
        std::memcpy((void*)arr, m_data.getPtr(), sizeof(T*) * (size_t)m_count);
    m_data = (void*)arr;
    arr[m_count++] = aElement;
    m_capacity = (int16_t)newCap;
    return aElement;
}

template <class T>
T* RStoreVector<T>::Allocate(RStoreBase* aStore, long aSize) {
    if (!aStore) return nullptr;
    if (aSize <= 0) aSize = (long)sizeof(T);
    void* p = aStore->Allocate(aSize);
    if (!p) {
        logMessage(0, "Out of memory for RStoreVector", "Allocation failed");
        return nullptr;
    }
    T* e = Allocate(aStore, (T*)p);
    if (!e) logMessage(0, "Out of memory for RStoreVector", "Allocation failed");
    return e;
}

template <class T>
int RStoreVector<T>::Remove(long aIndex) {
    if (aIndex < 0) {
        m_count = 0;
        m_data = nullptr;
        return 1;
    }
    if (aIndex >= m_count) return 0;
    if (m_capacity <= 1) {
        m_data = nullptr;
        m_count = 0;
        return 1;
    }
    T** arr = (T**)m_data.getPtr();
    for (long i = aIndex; i + 1 < m_count; ++i) arr[i] = arr[i + 1];
    arr[--m_count] = nullptr;
    return 1;
}

template <class T>
int RStoreVector<T>::makeFirst(T* aElement) {
    if (m_count == 1) return Item(0) == aElement ? 1 : 0;
    if (!aElement || m_count <= 0) return 0;
    T** arr = (T**)m_data.getPtr();
    for (long i = m_count - 1; i >= 1; --i) {
        if (arr[i] == aElement) {
            for (long j = i; j > 0; --j) arr[j] = arr[j - 1];
            arr[0] = aElement;
            return 1;
        }
    }
    return arr[0] == aElement ? 1 : 0;
}

template <class T>
int RStoreVector<T>::CopyTo(RStoreBase* aStore) {
    if (!aStore) {
        logMessage(0, "RStoreVector::CopyTo", "aStore is NULL");
        return 0;
    }
    if (m_count <= 0) return 1;
    if (m_capacity <= 1) {
        T* src = (T*)m_data.getPtr();
        T* copy = src ? src->CopyTo(aStore) : nullptr;
        if (!copy) {
            logMessage(0, "RStoreVector::CopyTo", "Failed to copy 1 item");
            return 0;
        }
        m_data = (void*)copy;
        return 1;
    }
    T** arr = static_cast<T**>(aStore->Allocate((long)m_count * (long)sizeof(T*)));
    if (!arr) return 0;
    T** old = (T**)m_data.getPtr();
    std::memcpy((void*)arr, (void*)old, sizeof(T*) * (size_t)m_count);
    m_data = (void*)arr;
    m_capacity = m_count;
    for (long i = 0; i < m_count; ++i) {
        T* copy = arr[i] ? arr[i]->CopyTo(aStore) : nullptr;
        if (!copy) {
            logMessage(0, "RStoreVector::CopyTo", "Failed to copy items");
            return 0;
        }
        arr[i] = copy;
    }
    return 1;
}

template <class T>
void RStoreVector<T>::ToWire() {
    if (m_count <= 0) return;
    if (m_count > 1) {
        RPtr<T>* arr = (RPtr<T>*)m_data.getPtr();
        for (long i = 0; i < m_count; ++i) arr[i].ToWire();
    }
    m_data.ToWire();
}

template <class T>
void RStoreVector<T>::FromWire() {
    if (m_count <= 0) return;
    m_data.FromWire();
    if (m_count > 1) {
        RPtr<T>* arr = (RPtr<T>*)m_data.getPtr();
        for (long i = 0; i < m_count; ++i) arr[i].FromWire();
    }
}

// Relocation of a list whose items relocate themselves: items before the list on the way
// out, the list before its items on the way back.
template <class T>
void listToWire(RStoreVector<T>& aList) {
    for (long i = 0; i < aList.getCount(); ++i) aList.Item(i)->ToWire();
    aList.ToWire();
}
template <class T>
void listFromWire(RStoreVector<T>& aList) {
    aList.FromWire();
    for (long i = 0; i < aList.getCount(); ++i) aList.Item(i)->FromWire();
}

} // namespace com::kelvane::sip

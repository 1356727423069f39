// The relocatable store: one block per message holding the object, its item slots
// and a bump-allocated arena in which every header, string and body lives.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <strings.h>

#include "com/kelvane/sip/base/RefCount.h"
#include "com/kelvane/sip/base/SipBase.h"
#include "com/kelvane/sip/base/SubStr.h"
#include "com/kelvane/sip/builder/Builder.h"

namespace com::kelvane::sip {

// A plain non-owning text reference for handing texts in and out.
class string8 {
public:
    string8() = default;
    string8(char const* aText) : m_text(const_cast<char*>(aText)) {}
    operator char*() const { return m_text; }
    char* toString() const { return m_text; }
    bool isNull() const { return m_text == nullptr; }
    long length() const { return m_text ? (long)std::strlen(m_text) : 0; }
    bool equals(char const* aText) const { return m_text && aText && std::strcmp(m_text, aText) == 0; }

private:
    char* m_text = nullptr;
};

// A pointer that can be turned into a self-relative offset and back.
template <class T>
class RPtr {
public:
    RPtr() = default;
    RPtr(T* aPtr) : m_ptr(aPtr) {}
    T* getPtr() const { return m_ptr; }
    T const* getCPtr() const { return m_ptr; }
    void* getVoid() const { return (void*)m_ptr; }
    operator T*() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    RPtr& operator=(T* aPtr) { m_ptr = aPtr; return *this; }
    void setPtr(T* aPtr) { m_ptr = aPtr; }
    void Clear() { m_ptr = nullptr; }
    bool isNull() const { return m_ptr == nullptr; }
    bool operator==(T const* aPtr) const { return m_ptr == aPtr; }
    void ToWire() {
        if (m_ptr) m_ptr = (T*)((intptr_t)m_ptr - (intptr_t)this);
    }
    void FromWire() {
        if (m_ptr) m_ptr = (T*)((intptr_t)m_ptr + (intptr_t)this);
    }

protected:
    T* m_ptr = nullptr;
};

class RStoreBase;

// A NUL-terminated text inside a store. Just the pointer: most texts of a parsed
// message are assigned once and never measured, so no length is kept beside it.
class rstring : public RPtr<char const> {
public:
    rstring() = default;
    rstring(char const* aText) { *this = aText; }
    rstring& operator=(char const* aText) {
        m_ptr = aText;
        return *this;
    }
    long length() const { return m_ptr ? (long)std::strlen(m_ptr) : 0; }
    long cachedLength() const { return length(); }
    bool isNull() const { return m_ptr == nullptr || *m_ptr == 0; }
    operator char const*() const { return m_ptr; }
    operator string8() const { return string8(m_ptr); }
    char const* c_str() const { return m_ptr; }
    char operator[](long aIndex) const {
        if (!m_ptr || !*m_ptr || aIndex < 0) return 0;
        return m_ptr[aIndex];
    }
    bool equals(char const* aText) const { return m_ptr && aText && std::strcmp(m_ptr, aText) == 0; }
    bool equalsIgnoreCase(char const* aText) const {
        return m_ptr && aText && ::strcasecmp(m_ptr, aText) == 0;
    }
    int CopyTo(RStoreBase* aStore);
};

// A byte range inside a store.
class RMem : public RPtr<char> {
public:
    RMem() = default;
    void setStorage(void* aDest, long aLength, void const* aSource) {
        m_ptr = (char*)aDest;
        m_length = (int)aLength;
        if (aDest && aSource && aLength > 0) std::memcpy(aDest, aSource, (size_t)aLength);
    }
    char* getStart() const { return m_ptr; }
    void setStart(void* aStart) { m_ptr = (char*)aStart; }
    long getLength() const { return m_length; }
    void Clear() { m_ptr = nullptr; m_length = 0; }
    bool isNull() const { return m_ptr == nullptr || m_length == 0; }
    char* Copy(RStoreBase* aStore) const;

private:
    int m_length = 0;
};

// The arena: a Builder used as a bump allocator.
class RStoreBase : public Builder {
public:
    RStoreBase() { setKeepOldBuffers(true); }
    explicit RStoreBase(long aCapacity);

    char const* AllocateString(char const* aText);
    char const* AllocateString(char const* aText, long aLength);
    char const* AllocateString(SubStr const& aText) {
        if (aText.isNull()) return nullptr;
        return Builder::AllocateString(aText.getStart(), aText.length() < 0 ? 0 : aText.length());
    }
    void DeAllocateString(char const* aText, long aLength);

    // Character-wise strings for the scanner's line readers.
    char* AllocateStart() {
        if (!CheckSpace(1)) return nullptr;
        return getCurrentPosition();
    }
    int AllocateChar(char c) { return Append(c); }
    int AllocateEnd() { return AllocateChar(0); }

    template <class T>
    T* AllocateClass() {
        void* p = Allocate((long)sizeof(T));
        return p ? ::new (p) T(this) : nullptr;
    }

    static void* operator new(std::size_t aSize) noexcept { return SipAlloc(aSize); }
    static void operator delete(void* aPtr) noexcept { SipFree(aPtr); }
    static void* operator new(std::size_t, void* aWhere) noexcept { return aWhere; }
    static void operator delete(void*, void*) noexcept {}

protected:
    friend class RStore;
};

// A scratch store over N bytes of its own (on the caller's stack); it may overflow
// into an owned heap buffer.
template <int N>
class TStore : public RStoreBase {
public:
    TStore() {
        Init(m_inline, N);
        setInstMax(3);
    }

private:
    alignas(8) char m_inline[N];
};

// Empty base of the small value records that live inside a store.
class RStoreData {};

// Polymorphic base of every object that lives in a store and has a class.
class VBase : public SipBase {
public:
    VBase() = default;
    VBase(VBase const&) {}
    VBase& operator=(VBase const&) { return *this; }

    virtual int ClassId() { return 0; }
    virtual VBase* FromWire() { return this; }
    virtual VBase* ToWire() { return this; }

    // A first word below 0xFFFF is a class id written in place of the dispatch table.
    bool IsWireMode() const { return VT() < 0xFFFF; }
    uintptr_t VT() const {
        uintptr_t w;
        std::memcpy(&w, (void const*)this, sizeof w);
        return w;
    }
    void ClassFromWire();

    typedef void* (*Restorer)(void*);
    static void setFactory(Restorer (*aFactory)(unsigned long)) { mFactory = aFactory; }
    static Restorer (*mFactory)(unsigned long);
};

class Header;

// A list that holds its first element without an array and widens by the store's step.
template <class T>
class RStoreVector {
public:
    long getCount() const { return m_count; }
    long getCapacity() const { return m_capacity; }
    void setData(T* aData) { m_data = (void*)aData; }
    void* getData() const { return m_data; }

    T* Item(long aIndex) const {
        if (m_count <= 0 || aIndex < 0 || aIndex >= m_count || !m_data.getPtr()) return nullptr;
        if (m_capacity <= 1) return (T*)m_data.getPtr();
        return ((T**)m_data.getPtr())[aIndex];
    }
    // Calls aEach with every element in order (a null one too), read in place: for the walks
    // that visit all of them, without Item's checks for each.
    template <class F>
    void forEach(F&& aEach) const {
        void* data = m_data.getPtr();
        if (m_count <= 0 || !data) return;
        if (m_capacity <= 1) {
            aEach((T*)data);
            return;
        }
        for (long i = 0; i < m_count; ++i) aEach(((T**)data)[i]);
    }
    T* Allocate(RStoreBase* aStore, T* aElement);
    // The first element of a list is held without an array, so it needs no call.
    T* Add(RStoreBase* aStore, T* aElement) {
        if (m_count <= 0 && aElement) {
            m_count = 1;
            m_capacity = 1;
            m_data = (void*)aElement;
            return aElement;
        }
        return Allocate(aStore, aElement);
    }
    T* Allocate(RStoreBase* aStore, long aSize);
    int Remove(long aIndex);
    int makeFirst(T* aElement);
    void Clear() {
        m_data = nullptr;
        m_count = 0;
        m_capacity = 1;
    }
    int CopyTo(RStoreBase* aStore);
    void ToWire();
    void FromWire();

protected:
    RPtr<void> m_data;
    int16_t m_count = 0;
    int16_t m_capacity = 0;
};

// One slot of a store's slot table.
class RStoreItem : public RStoreVector<Header> {
public:
    void ToWire();
    void ClassFromWire();
};

// The reference-counted block with item slots that a message extends.
class RStore : public RStoreBase, public VBase, public RefCount {
public:
    // One block: object, slot table, then the buffer. Null when the allocation fails.
    static RStore* Create(long aBufferSize, long aSlotCount, long aStep);

    // Makes the block for a derived class of the given object size.
    static void* operator new(std::size_t aObjectSize, long aBufferSize, long aSlotCount) noexcept;
    static void operator delete(void* aPtr, long aBufferSize, long aSlotCount) noexcept;
    static void* operator new(std::size_t aObjectSize) noexcept;
    static void operator delete(void* aPtr) noexcept;
    static void* operator new(std::size_t, void* aWhere) noexcept { return aWhere; }
    static void operator delete(void*, void*) noexcept {}

    virtual ~RStore() {}
    VBase* FromWire() override;
    VBase* ToWire() override;

    void* AllocateItem(long aSlot, long aSize);
    void* AllocateItem(long aSlot, long aSize, void const* aSource);
    void* AllocateItem(long aSlot, void* aElement);
    template <class T>
    T* AllocateItem(long aSlot) {
        if (aSlot < 0 || aSlot >= m_slotCount) return nullptr;
        // Every header class sets all its members: the room needs no clearing first.
        void* p = AllocateFixedUncleared<sizeof(T)>();
        if (!p || !m_items[aSlot].Add(this, (Header*)p)) {
            logMessage(0, "Out of memory for RStoreVector", "Allocation failed");
            return nullptr;
        }
        if (aSlot + 1 > m_usedSlots) m_usedSlots = (int)aSlot + 1;
        return ::new (p) T(this);
    }

    Header* Item(long aSlot, long aIndex) const {
        if (aSlot < 0 || aSlot >= m_slotCount) return nullptr;
        return m_items[aSlot].Item(aIndex);
    }
    long ItemInstanceCount(long aSlot) const {
        if (aSlot < 0 || aSlot >= m_slotCount) return 0;
        return m_items[aSlot].getCount();
    }
    int RemoveItem(long aSlot, long aIndex) {
        if (aSlot < 0 || aSlot >= m_slotCount) return 0;
        return m_items[aSlot].Remove(aIndex);
    }
    int MakeFirstItem(long aSlot, Header* aItem) {
        if (aSlot < 0 || aSlot >= m_slotCount) return 0;
        return m_items[aSlot].makeFirst(aItem);
    }
    RStoreItem* getItem() const { return m_items; }
    long getItemCount() const { return m_usedSlots; }
    long getSlotCount() const { return m_slotCount; }
    RStoreBase* getStore() { return this; }

    void Clear();
    // Releases one reference; the last one frees the block and every grown buffer.
    void Free();
    // As Free; true when this release freed the store (it must not be touched then).
    bool releaseReference();

protected:
    // Sets up the store over a block made by operator new(size, buffer, slots).
    RStore(long aBufferSize, long aStep, long aSlotCount);
    // Size of the object part of the block for this class (used by derived classes).
    void setup(std::size_t aObjectSize, long aBufferSize, long aStep, long aSlotCount);

private:
    int m_slotCount = 0;
    int m_usedSlots = 0;
    RStoreItem* m_items = nullptr;
};

} // namespace com::kelvane::sip

#include "com/kelvane/sip/base/RStoreVector.inl"

#include "com/kelvane/sip/base/RStore.h"

#include <cstdlib>
#if defined(__SANITIZE_ADDRESS__)
#define KV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ASAN 1
#endif
#endif
#ifdef KV_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "com/kelvane/sip/headers/Header.h"

namespace com::kelvane::sip {

VBase::Restorer (*VBase::mFactory)(unsigned long) = nullptr;

void VBase::ClassFromWire() {
    if (IsWireMode() && mFactory) {
        Restorer r = mFactory((unsigned long)VT());
        if (r) r(this);
    }
    if (!IsWireMode()) FromWire();
}

int rstring::CopyTo(RStoreBase* aStore) {
    if (!m_ptr) return 1;
    if (!aStore) return 0;
    char const* copy = aStore->AllocateString(m_ptr, (long)std::strlen(m_ptr));
    if (!copy) return 0;
    *this = copy;
    return 1;
}

char* RMem::Copy(RStoreBase* aStore) const {
    if (!aStore || !m_ptr || m_length <= 0) return nullptr;
    char* p = static_cast<char*>(aStore->Allocate(m_length));
    if (p) std::memcpy(p, m_ptr, (size_t)m_length);
    return p;
}

RStoreBase::RStoreBase(long aCapacity) {
    setKeepOldBuffers(true);
    setMaxLength(0);
    setInstMax(0);
    if (aCapacity > 0) {
        Grow(aCapacity);  // exactly that capacity (rounded to 64)
    }
}

char const* RStoreBase::AllocateString(char const* aText) {
    if (!aText) return nullptr;
    if (isInBuffer(aText)) return aText;
    return Builder::AllocateString(aText, (long)std::strlen(aText));
}

char const* RStoreBase::AllocateString(char const* aText, long aLength) {
    return Builder::AllocateString(aText, aLength);
}

void RStoreBase::DeAllocateString(char const* aText, long aLength) {
    if (!aText || !isInBuffer(aText)) return;
    Builder::DeAllocateString(aText, aLength);
}

// ---- RStoreVector: the member templates are in RStoreVector.inl

template class RStoreVector<Header>;

void RStoreItem::ToWire() {
    if (!m_data.getPtr() || m_count <= 0) return;
    if (m_count == 1) {
        m_data.ToWire();
        return;
    }
    for (long i = 0; i < m_count; ++i) {
        Header* h = Item(i);
        if (h) h->ToWire();
    }
    RPtr<Header>* arr = (RPtr<Header>*)m_data.getPtr();
    for (long i = 0; i < m_count; ++i) arr[i].ToWire();
    m_data.ToWire();
}

void RStoreItem::ClassFromWire() {
    if (!m_data.getPtr() || m_count <= 0) return;
    m_data.FromWire();
    if (m_count == 1) {
        Header* h = (Header*)m_data.getPtr();
        h->ClassFromWire();
        return;
    }
    RPtr<Header>* arr = (RPtr<Header>*)m_data.getPtr();
    for (long i = 0; i < m_count; ++i) {
        arr[i].FromWire();
        if (arr[i].getPtr()) arr[i]->ClassFromWire();
    }
}

// ---- RStore ---------------------------------------------------------------

namespace {
// Hidden block header in front of every store object: what the constructor needs
// to find the slot table and buffer that follow the object.
struct BlockHeader {
    unsigned long objectSize;
    long bufferSize;
    long slotCount;
    unsigned long magic;
    unsigned long total;  // bytes of the whole block
    unsigned long plain;  // 1: made by the built-in allocator
    // Of a released block: the leading slots that may hold lists; every slot after them
    // is still clear, so a block taken again for the same layout clears only those.
    unsigned long dirtySlots;
};
constexpr unsigned long kBlockMagic = 0x5253544fUL;
inline BlockHeader* headerOf(void const* aObject) {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<char const*>(aObject)) -
                                          sizeof(BlockHeader));
}
inline unsigned long align8(unsigned long a) { return (a + 7) & ~7ul; }

// One released block is kept per thread: a thread that handles message after message
// then reuses it instead of going to the allocator twice per message. Only blocks of the
// built-in allocator are kept, and only while it is installed, so installed hooks still
// see every allocation. Under the address sanitizer a kept block is poisoned, so that a
// use after release is still caught.
struct SpareBlock {
    BlockHeader* block = nullptr;
    ~SpareBlock() { release(); }
    void release() {
        if (!block) return;
        unpoison(block);
        std::free(block);
        block = nullptr;
    }
    static void poison(BlockHeader* aBlock) {
#ifdef KV_ASAN
        __asan_poison_memory_region(aBlock, aBlock->total);
#else
        (void)aBlock;
#endif
    }
    static void unpoison(BlockHeader* aBlock) {
#ifdef KV_ASAN
        // The size is read from the still-poisoned header: open the header first.
        __asan_unpoison_memory_region(aBlock, sizeof(BlockHeader));
        __asan_unpoison_memory_region(aBlock, aBlock->total);
#else
        (void)aBlock;
#endif
    }
};
thread_local SpareBlock tSpare;

// aSlotsToClear: how many slots of the table the new store must clear (all of them but
// for a kept block of the very same layout).
// aPlain: the built-in allocator is installed.
char* takeBlock(bool aPlain, unsigned long aTotal, unsigned long aObject, unsigned long aSlots,
                unsigned long& aSlotsToClear) {
    aSlotsToClear = aSlots;
    if (!aPlain) return static_cast<char*>(SipAlloc(aTotal));
    BlockHeader* b = tSpare.block;
    if (b) {
        SpareBlock::unpoison(b);
        if (b->total == aTotal) {
            tSpare.block = nullptr;
            if (b->objectSize == aObject && (unsigned long)b->slotCount == aSlots && b->dirtySlots < aSlots)
                aSlotsToClear = b->dirtySlots;
            return reinterpret_cast<char*>(b);
        }
        SpareBlock::poison(b);
    }
    return static_cast<char*>(SipAlloc(aTotal));
}

void releaseBlock(BlockHeader* aBlock, unsigned long aDirtySlots) {
    if (aBlock->magic == kBlockMagic && aBlock->plain && SipDefaultHooks()) {
        aBlock->dirtySlots = aDirtySlots;
        tSpare.release();
        tSpare.block = aBlock;
        SpareBlock::poison(aBlock);
        return;
    }
    SipFree(aBlock);
}
} // namespace

void* RStore::operator new(std::size_t aObjectSize, long aBufferSize, long aSlotCount) noexcept {
    if (aBufferSize < 0 || aSlotCount < 0 || aSlotCount > 0x10000 || aBufferSize > 0x7FFFFFF0L) return nullptr;
    unsigned long obj = align8(aObjectSize);
    unsigned long table = (unsigned long)aSlotCount * sizeof(RStoreItem);
    unsigned long total = sizeof(BlockHeader) + obj + table + (unsigned long)aBufferSize;
    bool plain = SipDefaultHooks();
    unsigned long clearSlots = 0;
    char* block = takeBlock(plain, total, obj, (unsigned long)aSlotCount, clearSlots);
    if (!block) return nullptr;
    std::memset(block, 0, sizeof(BlockHeader) + obj + clearSlots * sizeof(RStoreItem));
    BlockHeader* h = reinterpret_cast<BlockHeader*>(block);
    h->objectSize = obj;
    h->bufferSize = aBufferSize;
    h->slotCount = aSlotCount;
    h->magic = kBlockMagic;
    h->total = total;
    h->plain = plain ? 1 : 0;
    return block + sizeof(BlockHeader);
}

void RStore::operator delete(void* aPtr, long, long) noexcept {
    if (aPtr) releaseBlock(headerOf(aPtr), (unsigned long)headerOf(aPtr)->slotCount);
}

void* RStore::operator new(std::size_t aObjectSize) noexcept { return operator new(aObjectSize, 0, 0); }

void RStore::operator delete(void* aPtr) noexcept {
    if (aPtr) releaseBlock(headerOf(aPtr), (unsigned long)headerOf(aPtr)->slotCount);
}

RStore::RStore(long aBufferSize, long aStep, long aSlotCount) {
    (void)aBufferSize;
    (void)aSlotCount;
    BlockHeader* h = headerOf(this);
    if (h->magic != kBlockMagic) {
        // Not made by our allocation: no table and no buffer of its own.
        m_slotCount = 0;
        m_items = nullptr;
        setInstMax(aStep);
        return;
    }
    m_slotCount = (int)h->slotCount;
    m_usedSlots = 0;
    m_items = reinterpret_cast<RStoreItem*>(reinterpret_cast<char*>(this) + h->objectSize);
    char* buffer = reinterpret_cast<char*>(m_items) + (size_t)m_slotCount * sizeof(RStoreItem);
    Init(buffer, h->bufferSize);
    setInstMax(aStep);
    setNoGrow(true);
}

RStore* RStore::Create(long aBufferSize, long aSlotCount, long aStep) {
    void* p = operator new(sizeof(RStore), aBufferSize, aSlotCount);
    if (!p) return nullptr;
    return ::new (p) RStore(aBufferSize, aStep, aSlotCount);
}

VBase* RStore::ToWire() {
    for (long s = 0; s < m_usedSlots; ++s) {
        m_items[s].ToWire();
    }
    return VBase::ToWire();
}

VBase* RStore::FromWire() {
    for (long s = 0; s < m_usedSlots; ++s) m_items[s].ClassFromWire();
    return VBase::FromWire();
}

void* RStore::AllocateItem(long aSlot, long aSize) {
    if (aSlot < 0 || aSlot >= m_slotCount) return nullptr;
    void* p = m_items[aSlot].Allocate(this, aSize);
    if (p && aSlot + 1 > m_usedSlots) m_usedSlots = (int)aSlot + 1;
    return p;
}

void* RStore::AllocateItem(long aSlot, long aSize, void const* aSource) {
    void* p = AllocateItem(aSlot, aSize);
    if (p && aSource && aSize > 0) std::memcpy(p, aSource, (size_t)aSize);
    return p;
}

void* RStore::AllocateItem(long aSlot, void* aElement) {
    if (aSlot < 0 || aSlot >= m_slotCount) return nullptr;
    void* p = m_items[aSlot].Allocate(this, (Header*)aElement);
    if (p && aSlot + 1 > m_usedSlots) m_usedSlots = (int)aSlot + 1;
    return p;
}

void RStore::Clear() {
    Builder::Clear();
    m_usedSlots = 0;
    if (m_items) std::memset((void*)m_items, 0, sizeof(RStoreItem) * (size_t)m_slotCount);
}

void RStore::Free() { releaseReference(); }

bool RStore::releaseReference() {
    if (Dec()) {
        if (logWanted(2)) logFormat(2, "Rstore::Free", "%p", (void*)this);
        Builder::Free();  // every buffer obtained by growing
        // Slots from the highest one ever used on were never written.
        releaseBlock(headerOf(this), (unsigned long)m_usedSlots);
        return true;
    }
    if (logWanted(2)) logFormat(2, "RStore::Free", "refCount=%d this=%p", (int)getRefCount(), (void*)this);
    return false;
}

} // namespace com::kelvane::sip

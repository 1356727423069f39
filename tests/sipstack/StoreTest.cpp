// The relocatable store: slot lists, arena strings, growth, reference counting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "SipTestUtil.h"
#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/headers/SequenceHeaders.h"
#include "com/kelvane/sip/headers/ViaHeader.h"

using namespace com::kelvane::sip;
using siptest::StorePtr;

namespace {
StorePtr makeStore(long aBuffer = 4096, long aSlots = 77, long aStep = 4) {
    return StorePtr(RStore::Create(aBuffer, aSlots, aStep));
}
} // namespace

TEST(StoreVector, SingleElementThenArrayWidensByStep) {
    for (long step : {0L, 4L}) {
        auto s = makeStore(4096, 10, step);
        ASSERT_TRUE(s);
        RStoreVector<Header> list;
        list.Clear();
        Header* a = static_cast<Header*>(s->Allocate(sizeof(Header)));
        Header* b = static_cast<Header*>(s->Allocate(sizeof(Header)));
        ASSERT_EQ(list.Allocate(s.get(), a), a);
        EXPECT_EQ(list.getCapacity(), 1);
        EXPECT_EQ(list.Item(0), a);
        EXPECT_EQ(list.Item(1), nullptr);
        EXPECT_EQ(list.Item(-1), nullptr);
        ASSERT_EQ(list.Allocate(s.get(), b), b);
        EXPECT_EQ(list.getCapacity(), step == 0 ? 4 : 5);
        EXPECT_EQ(list.Item(0), a);
        EXPECT_EQ(list.Item(1), b);
        EXPECT_EQ(list.Allocate(s.get(), (Header*)nullptr), nullptr);
    }
}

TEST(StoreVector, RemoveKeepsOrderAndNegativeEmpties) {
    auto s = makeStore();
    ViaHeader* v[3];
    for (auto& h : v) h = s->AllocateItem<ViaHeader>(Header::VIA);
    ASSERT_EQ(s->ItemInstanceCount(Header::VIA), 3);
    EXPECT_EQ(s->RemoveItem(Header::VIA, 0), 1);
    EXPECT_EQ(s->ItemInstanceCount(Header::VIA), 2);
    EXPECT_EQ(s->Item(Header::VIA, 0), v[1]);
    EXPECT_EQ(s->Item(Header::VIA, 1), v[2]);
    EXPECT_EQ(s->Item(Header::VIA, 2), nullptr);
    EXPECT_EQ(s->RemoveItem(Header::VIA, 5), 0);

    EXPECT_EQ(s->MakeFirstItem(Header::VIA, v[2]), 1);
    EXPECT_EQ(s->Item(Header::VIA, 0), v[2]);
    EXPECT_EQ(s->Item(Header::VIA, 1), v[1]);

    EXPECT_EQ(s->RemoveItem(Header::VIA, -1), 1);
    EXPECT_EQ(s->ItemInstanceCount(Header::VIA), 0);
    ViaHeader* again = s->AllocateItem<ViaHeader>(Header::VIA);
    EXPECT_EQ(s->ItemInstanceCount(Header::VIA), 1);
    EXPECT_EQ(s->Item(Header::VIA, 0), again);
}

TEST(StoreSlots, SlotAtOrBeyondCountIsRefused) {
    auto s = makeStore(1024, 10, 4);
    long before = s->getLength();
    EXPECT_EQ(s->AllocateItem(10, 16), nullptr);
    EXPECT_EQ(s->AllocateItem(-1, 16), nullptr);
    EXPECT_EQ(s->Item(10, 0), nullptr);
    EXPECT_EQ(s->ItemInstanceCount(10), 0);
    EXPECT_EQ(s->RemoveItem(10, 0), 0);
    EXPECT_EQ(s->getLength(), before);
    EXPECT_EQ(s->getItemCount(), 0);
    EXPECT_NE(s->AllocateItem(3, 16), nullptr);
    EXPECT_EQ(s->getItemCount(), 4);
}

// A released block may be reused by the next store of the same size on this thread: it
// comes back with an empty slot table. Hooks installed later see every block, including
// the one that replaces a kept block, and get back the blocks they made.
TEST(StoreBlocks, ReusedBlockIsEmptyAndHooksSeeEveryBlock) {
    {
        auto s = makeStore(2048, 10, 4);
        ASSERT_NE(s->AllocateItem<CSeqHeader>(Header::CSEQ), nullptr);
        ASSERT_NE(s->AllocateString("kept text"), nullptr);
    }
    {
        auto again = makeStore(2048, 10, 4);
        EXPECT_EQ(again->getItemCount(), 0);
        EXPECT_EQ(again->ItemInstanceCount(Header::CSEQ), 0);
        EXPECT_EQ(again->Item(Header::CSEQ, 0), nullptr);
        EXPECT_EQ(again->getLength(), 0);
        EXPECT_STREQ(again->AllocateString("fresh"), "fresh");
    }
    // A kept block clears only the slots its last store used: every slot of the next
    // store is empty, after a store that used them all, after one whose list grew into an
    // array, and when the next store lays the same block out with fewer slots.
    {
        auto full = makeStore(2048, 10, 4);
        for (long slot = 0; slot < 10; ++slot) ASSERT_NE(full->AllocateItem(slot, 16), nullptr) << slot;
        for (int i = 0; i < 5; ++i) ASSERT_NE(full->AllocateItem(9, 16), nullptr);
    }
    for (long slots : {10L, 4L}) {
        SCOPED_TRACE(slots);
        // The same bytes in all: what the table loses the buffer gains.
        auto again = makeStore(2048 + (10 - slots) * (long)sizeof(RStoreItem), slots, 4);
        for (long slot = 0; slot < slots; ++slot) {
            EXPECT_EQ(again->ItemInstanceCount(slot), 0) << slot;
            EXPECT_EQ(again->Item(slot, 0), nullptr) << slot;
            EXPECT_EQ(again->getItem()[slot].getCapacity(), 0) << slot;
        }
        for (long slot = 0; slot < slots; ++slot) ASSERT_NE(again->AllocateItem(slot, 16), nullptr);
        EXPECT_EQ(again->ItemInstanceCount(slots - 1), 1);
    }
    {
        auto low = makeStore(2048, 10, 4);
        ASSERT_NE(low->AllocateItem(2, 16), nullptr);
    }
    {
        auto again = makeStore(2048, 10, 4);
        for (long slot = 0; slot < 10; ++slot) EXPECT_EQ(again->getItem()[slot].getCapacity(), 0) << slot;
    }
    static int allocs, frees;
    allocs = frees = 0;
    auto* oldAlloc = xSipAlloc;
    auto* oldFree = xSipFree;
    xSipAlloc = [](unsigned long n) -> void* { ++allocs; return std::malloc(n); };
    xSipFree = [](void* p) { ++frees; std::free(p); };
    {
        auto hooked = makeStore(2048, 10, 4);
        ASSERT_NE(hooked, nullptr);
        EXPECT_EQ(allocs, 1);
    }
    EXPECT_EQ(frees, 1);
    xSipAlloc = oldAlloc;
    xSipFree = oldFree;
}

// Fixed-size room can land on bytes given back by an earlier string: it must come
// back cleared and aligned. A typed item in a full store that may not grow is
// refused and leaves its slot untouched.
TEST(StoreSlots, TypedItemIsClearedOrRefusedWhole) {
    auto s = makeStore(512, 10, 4);
    ASSERT_NE(s->AllocateString("odd"), nullptr);
    std::string junk(80, '\x7f');
    char const* t = s->AllocateString(junk.c_str());
    ASSERT_NE(t, nullptr);
    s->DeAllocateString(t, (long)junk.size());
    unsigned char const* room = static_cast<unsigned char const*>(s->AllocateFixed<72>());
    ASSERT_NE(room, nullptr);
    EXPECT_EQ((uintptr_t)room & 7, 0u);
    for (int i = 0; i < 72; ++i) ASSERT_EQ(room[i], 0) << i;
    CSeqHeader* h = s->AllocateItem<CSeqHeader>(Header::CSEQ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(s->Item(Header::CSEQ, 0), h);
    EXPECT_EQ(s->getItemCount(), Header::CSEQ + 1);

    siptest::LogCapture log;
    auto full = makeStore(sizeof(CSeqHeader) / 2, 10, 4);
    EXPECT_EQ(full->AllocateItem<CSeqHeader>(Header::CSEQ), nullptr);
    EXPECT_EQ(full->ItemInstanceCount(Header::CSEQ), 0);
    EXPECT_EQ(full->getItemCount(), 0);
    EXPECT_TRUE(log.contains("insufficient space"));
}

TEST(StoreStrings, InStoreTextIsReusedAndLastStringGivenBack) {
    auto s = makeStore();
    char const* a = s->AllocateString("alpha");
    ASSERT_NE(a, nullptr);
    long used = s->getLength();
    EXPECT_EQ(s->AllocateString(a), a);
    EXPECT_EQ(s->getLength(), used);

    char const* b = s->AllocateString("beta");
    long afterB = s->getLength();
    s->DeAllocateString(a, 5);  // not the most recent: nothing happens
    EXPECT_EQ(s->getLength(), afterB);
    s->DeAllocateString(b, 4);
    EXPECT_EQ(s->getLength(), used);
}

TEST(StoreStrings, FullStoreGivesNullAndLogs) {
    siptest::LogCapture log;
    auto s = makeStore(16, 2, 0);
    EXPECT_NE(s->AllocateString("0123456789"), nullptr);
    EXPECT_EQ(s->AllocateString("0123456789"), nullptr);
    EXPECT_TRUE(log.contains("Not allowed to grow."));
    EXPECT_TRUE(log.contains("insufficient space"));
}

// A store that grows twice must keep the objects made in its first grown buffer
// alive (ASan reports a use after free otherwise).
TEST(StoreGrowth, EarlierBuffersStayValidAcrossRepeatedGrowth) {
    auto s = makeStore(64, 77, 4);
    s->setNoGrow(false);
    std::vector<char const*> texts;
    std::vector<std::string> expect;
    for (int i = 0; i < 200; ++i) {
        std::string t = "value-" + std::to_string(i) + std::string((size_t)(i % 37), 'x');
        char const* p = s->AllocateString(t.c_str());
        ASSERT_NE(p, nullptr);
        texts.push_back(p);
        expect.push_back(t);
    }
    CSeqHeader* h = s->AllocateItem<CSeqHeader>(Header::CSEQ);
    h->setSequenceNumber(77);
    for (int i = 0; i < 300; ++i) ASSERT_NE(s->AllocateString("padding-padding-padding-padding"), nullptr);
    for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(std::string(texts[i]), expect[i]);
    EXPECT_EQ(static_cast<CSeqHeader*>(s->Item(Header::CSEQ, 0))->getSequenceNumber(), 77u);
}

TEST(StoreGrowth, ScratchStoreOverflowsIntoHeapAndKeepsOldText) {
    TStore<64> t;
    char const* first = t.AllocateString("first string in inline bytes");
    char const* second = t.AllocateString("second string that does not fit any more");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    for (int i = 0; i < 50; ++i) ASSERT_NE(t.AllocateString("more text to force another growth"), nullptr);
    EXPECT_STREQ(first, "first string in inline bytes");
    EXPECT_STREQ(second, "second string that does not fit any more");
}

TEST(StoreRefCount, SecondReleaseOfDeadCountLogsAndFreesNothing) {
    siptest::LogCapture log;
    RefCount rc;
    EXPECT_EQ(rc.getRefCount(), 1);
    rc.Inc();
    EXPECT_EQ(rc.Dec(), 0);
    EXPECT_EQ(rc.Dec(), 1);
    EXPECT_EQ(rc.Dec(), 0);
    EXPECT_TRUE(log.contains("RefCount::Dec|Already Zero"));
}

TEST(StoreLog, FormatOnlyWithHookAndCutAt1022) {
    logFormat(0, "x", "%s", "no hook installed: nothing happens");
    siptest::LogCapture log;
    std::string big(2000, 'a');
    logFormat(0, "where", "%s", big.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].size(), std::string("where|").size() + 1022);
}

TEST(StoreHolders, NullnessAndWireRoundTrip) {
    rstring empty("");
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(empty[-1], 0);
    string8 e8("");
    EXPECT_FALSE(e8.isNull());
    EXPECT_TRUE(string8().isNull());

    int target = 5;
    RPtr<int> p(&target);
    p.ToWire();
    p.FromWire();
    EXPECT_EQ(p.getPtr(), &target);
    RPtr<int> n;
    n.ToWire();
    n.FromWire();
    EXPECT_TRUE(n.isNull());

    rstring abc("abc");
    EXPECT_TRUE(abc.equals("abc"));
    EXPECT_FALSE(abc.equals(nullptr));
    EXPECT_TRUE(abc.equalsIgnoreCase("ABC"));
}

TEST(StoreHolders, RMemCopiesIntoStore) {
    auto s = makeStore();
    char src[4] = {1, 2, 0, 4};
    RMem m;
    char area[4];
    m.setStorage(area, 4, src);
    EXPECT_FALSE(m.isNull());
    char* c = m.Copy(s.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::memcmp(c, src, 4), 0);
    m.Clear();
    EXPECT_TRUE(m.isNull());
}

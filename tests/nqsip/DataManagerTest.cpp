#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NqsipTestSupport.h"

using namespace NQSIP;
using nqsiptest::WaitFor;

namespace {

class DataStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateErrorObject();
        ASSERT_EQ(DataManagerStart(0), kSuccess);
    }
    void TearDown() override
    {
        if (CDataManager::GetMgrInstance() != nullptr) {
            EXPECT_EQ(DataManagerStop(0), kSuccess);
        }
    }
    static int Sleepers()
    {
        auto store = CDataManager::Slot().Use();
        return store ? store->GetSleeperCount() : -1;
    }
};

char kName[] = "tuple";

} // namespace

TEST_F(DataStoreTest, NumberedTuplesLimitsAndNumbers)
{
    std::vector<char> data(CDataManager::kMaxDataLength + 1, 'x');
    int id = 0;
    EXPECT_EQ(CreateDataTuple(data.data(), CDataManager::kMaxDataLength, &id), kSuccess);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(CreateDataTuple(data.data(), CDataManager::kMaxDataLength + 1, &id), ConstructError(7, 0, 1));
    EXPECT_EQ(CreateDataTuple(data.data(), 0, &id), ConstructError(7, 0, 1));
    EXPECT_EQ(CreateDataTuple(nullptr, 5, &id), ConstructError(7, 0, 1));
    EXPECT_EQ(CreateDataTuple(data.data(), 20, &id), kSuccess);
    EXPECT_EQ(id, 2);
    std::vector<char> out(CDataManager::kMaxDataLength);
    int length = CDataManager::kMaxDataLength;
    EXPECT_EQ(ConsumeDataTuple(1, out.data(), &length), kSuccess);
    EXPECT_EQ(CreateDataTuple(data.data(), 3, &id), kSuccess);
    EXPECT_EQ(id, 3);

    length = 10;
    EXPECT_EQ(ConsumeDataTuple(2, out.data(), &length), ConstructError(7, 0, 6));
    EXPECT_EQ(length, 20);
    EXPECT_EQ(ReadDataTuple(2, out.data(), &length), kSuccess);
    EXPECT_EQ(ConsumeDataTuple(2, out.data(), &length), kSuccess);
    EXPECT_EQ(ConsumeDataTuple(2, out.data(), &length), ConstructError(7, 0, 5));
    EXPECT_EQ(DataTupleLength(2, &length), ConstructError(7, 0, 5));
    EXPECT_EQ(ConsumeDataTuple(0, out.data(), &length), ConstructError(7, 0, 5));
    char update[] = "abcd";
    EXPECT_EQ(UpdateDataTuple(3, update, 4), kSuccess);
    EXPECT_EQ(DataTupleLength(3, &length), kSuccess);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(UpdateDataTuple(9, update, 4), ConstructError(7, 0, 5));
    length = 4;
    EXPECT_EQ(ReadDataTuple(3, out.data(), &length), kSuccess);
    EXPECT_EQ(std::string(out.data(), 4), "abcd");
}

TEST_F(DataStoreTest, NamedTuplesChecks)
{
    char data[] = "v";
    const std::string name62(62, 'n'), name63(63, 'n');
    EXPECT_EQ(CreateNamedDataTuple(const_cast<char*>(name62.c_str()), data, 1, 0), kSuccess);
    EXPECT_EQ(CreateNamedDataTuple(const_cast<char*>(name63.c_str()), data, 1, 0), ConstructError(7, 0, 3));
    char spaces[] = "   ";
    EXPECT_EQ(CreateNamedDataTuple(spaces, data, 1, 0), ConstructError(7, 0, 3));
    EXPECT_EQ(CreateNamedDataTuple(kName, data, 1, 2), ConstructError(7, 0, 2));
    EXPECT_EQ(CreateNamedDataTuple(kName, data, 0, 0), ConstructError(7, 0, 1));
    EXPECT_EQ(CreateNamedDataTuple(kName, data, 1, 1), kSuccess);
    EXPECT_EQ(CreateNamedDataTuple(kName, data, 1, 1), ConstructError(7, 0, 4));
    char out[4];
    int length = sizeof(out);
    char other[] = "Tuple";
    EXPECT_EQ(ReadNamedDataTuple(other, out, &length, 0), ConstructError(7, 0, 5));
    EXPECT_EQ(ConsumeNamedDataTuple(kName, out, &length, 0), kSuccess);
    EXPECT_EQ(ConsumeNamedDataTuple(kName, out, &length, 0), ConstructError(7, 0, 5));
}

TEST_F(DataStoreTest, WaitingFetchesWakeOnCreation)
{
    std::atomic<int> results[3] = {{-1}, {-1}, {-1}};
    std::string got[3];
    auto fetch = [&](int index, bool consume) {
        char out[16] = {0};
        int length = sizeof(out);
        const uint32_t r = consume ? ConsumeNamedDataTuple(kName, out, &length, 1)
                                   : ReadNamedDataTuple(kName, out, &length, 1);
        got[index].assign(out, static_cast<size_t>(r == kSuccess ? length : 0));
        results[index] = static_cast<int>(r == kSuccess);
    };
    // Two readers: one creation wakes both.
    std::thread r1(fetch, 0, false), r2(fetch, 1, false);
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 2; }));
    char data[] = "hello";
    EXPECT_EQ(CreateNamedDataTuple(kName, data, 5, 0), kSuccess);
    r1.join();
    r2.join();
    EXPECT_EQ(got[0], "hello");
    EXPECT_EQ(got[1], "hello");
    char out[16];
    int length = sizeof(out);
    ASSERT_EQ(ConsumeNamedDataTuple(kName, out, &length, 0), kSuccess);

    // A consumer and a reader: the creation wakes only the consumer.
    results[0] = results[2] = -1;
    std::thread consumer(fetch, 0, true), reader(fetch, 2, false);
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 2; }));
    EXPECT_EQ(CreateNamedDataTuple(kName, data, 5, 0), kSuccess);
    consumer.join();
    EXPECT_EQ(results[0].load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(results[2].load(), -1);
    // The store's stop releases the reader that still waits.
    EXPECT_EQ(DataManagerStop(0), kSuccess);
    reader.join();
    EXPECT_EQ(results[2].load(), 0);
    EXPECT_EQ(CDataManager::GetMgrInstance(), nullptr);
}

TEST_F(DataStoreTest, ClientsShareTheStoreUntilTheLastStop)
{
    char data[] = "x";
    int id = 0;
    EXPECT_EQ(DataManagerStart(1), kSuccess);
    EXPECT_EQ(DataManagerStop(0), kFailure);
    EXPECT_EQ(CreateDataTuple(data, 1, &id), kSuccess);
    EXPECT_EQ(DataManagerStop(1), kSuccess);
    EXPECT_EQ(CDataManager::GetMgrInstance(), nullptr);
    EXPECT_EQ(CreateDataTuple(data, 1, &id), kFailure);
    EXPECT_EQ(DataTupleLength(id, &id), kFailure);
    EXPECT_EQ(DataManagerStop(0), kFailure);
}

TEST_F(DataStoreTest, StopWhileCallersRunLeavesNoneBehind)
{
    std::atomic<bool> go{true};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&] {
            char data[64] = "payload";
            char out[64];
            while (go.load()) {
                int id = 0;
                if (CreateDataTuple(data, sizeof(data), &id) == kSuccess) {
                    int length = sizeof(out);
                    ConsumeDataTuple(id, out, &length);
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(DataManagerStop(0), kSuccess);
    go = false;
    for (auto& w : workers)
        w.join();
    int id = 0;
    char data[] = "x";
    EXPECT_EQ(CreateDataTuple(data, 1, &id), kFailure);
}

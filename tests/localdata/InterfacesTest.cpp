// The data adaptor interfaces' own defaults: the parameter filter, the search criteria and the
// observer callbacks that an implementation leaves alone.
#include "LocalDataTestSupport.h"

using namespace LocalDataTest;

namespace {

class CBareAdaptor : public IConfigDataAdaptor {
public:
    CBareAdaptor() : IConfigDataAdaptor(L"bare", eRDX, false, false, true) {}
    eReturnCode StartConfigDataRead() override { return eRC_SUCCESS; }
    eReturnCode StartConfigDataWrite(const Msg::CConfigData&) override { return eRC_SUCCESS; }
    void RegisterConfigDataObserver(IConfigDataObserver*) override {}
    void UnregisterConfigDataObserver(IConfigDataObserver*) override {}
    void Filter(int32_t mask, bool any, std::initializer_list<int> included)
    {
        categoryMask = mask;
        acceptAnySource = any;
        for (int id : included)
            includedParameters.Add(id);
    }
};

class CQuietObserver : public IConfigDataObserver {
public:
    void OnConfigDataRead(CAdaptorInfo, eReturnCode, const Msg::CConfigData&) override {}
    void OnConfigDataWrite(CAdaptorInfo, eReturnCode) override {}
};

} // namespace

TEST(DataAdaptorInterfaces, FreshAdaptorAndItsFilter)
{
    CBareAdaptor adaptor;
    EXPECT_EQ(W(adaptor.GetAdaptorName()), L"bare");
    EXPECT_TRUE(adaptor.IsEnabled());
    EXPECT_FALSE(adaptor.IsAdaptorInitialized());
    EXPECT_TRUE(adaptor.IsAuthenticationRequired());
    adaptor.Disable();
    EXPECT_FALSE(adaptor.IsEnabled());

    // A filter that already holds entries ends up holding exactly the adaptor's lists.
    DataParameterFilter filter;
    filter.categoryMask = 3;
    filter.acceptAnySource = true;
    filter.includedParameters.Add(7);
    filter.excludedParameters.Add(8);
    adaptor.GetParameterFilter(filter);
    EXPECT_EQ(filter.categoryMask, -1);
    EXPECT_FALSE(filter.acceptAnySource);
    EXPECT_EQ(filter.includedParameters.GetSize(), 0u);
    EXPECT_EQ(filter.excludedParameters.GetSize(), 0u);
    adaptor.Filter(16, true, {26, 257});
    adaptor.GetParameterFilter(filter);
    EXPECT_EQ(filter.categoryMask, 16);
    EXPECT_TRUE(filter.acceptAnySource);
    ASSERT_EQ(filter.includedParameters.GetSize(), 2u);
    EXPECT_EQ(filter.includedParameters[1], 257);

    // The base observer call has no effect unless overridden; the info copies its pointer.
    CQuietObserver observer;
    CAdaptorInfo info(&adaptor);
    CAdaptorInfo copy(info);
    observer.OnDataAdaptorInitialized(eRC_SUCCESS, copy);
    EXPECT_EQ(copy.m_pDataAdaptor, static_cast<IBaseDataAdaptor*>(&adaptor));
}

TEST(DataAdaptorInterfaces, ContactSearchEmptiness)
{
    CContactSearchParams none;
    EXPECT_TRUE(none.IsEmpty());
    none.searchAllSources = true;
    EXPECT_TRUE(none.IsEmpty());
    Utils::CStringW CContactSearchParams::*fields[] = {&CContactSearchParams::uri, &CContactSearchParams::name,
                                                       &CContactSearchParams::firstName,
                                                       &CContactSearchParams::lastName, &CContactSearchParams::number};
    for (auto field : fields) {
        CContactSearchParams params;
        params.*field = L"x";
        EXPECT_FALSE(params.IsEmpty());
    }
}

#include "config/ConfigParameters.h"

#include <string_view>
#include <unordered_map>

namespace Config {
namespace {

const wchar_t* const kParameterNames[] = {
#define ORS_CONFIG_PARAMETER(id, name) L## #name,
#include "ConfigParameters.def"
#undef ORS_CONFIG_PARAMETER
};
static_assert(sizeof(kParameterNames) / sizeof(kParameterNames[0]) == eCONFIG_PARAMETER_COUNT);

// Built once on first use; the names are unique, so a map gives the same answer as a search in id order.
const std::unordered_map<std::wstring_view, int>& NameIndex()
{
    static const std::unordered_map<std::wstring_view, int> index = [] {
        std::unordered_map<std::wstring_view, int> map;
        for (int id = 0; id < eCONFIG_PARAMETER_COUNT; ++id)
            map.emplace(kParameterNames[id], id);
        return map;
    }();
    return index;
}

} // namespace

int GetParamEnumFromParamName(const Utils::CStringW& name)
{
    if (name.IsEmpty())
        return eINVALID_PARAMETER;
    const auto& index = NameIndex();
    auto found = index.find(std::wstring_view(name.GetBuffer(), static_cast<size_t>(name.GetLength())));
    return found == index.end() ? eINVALID_PARAMETER : found->second;
}

const wchar_t* GetParamNameFromParamEnum(int id)
{
    if (id < 0 || id >= eCONFIG_PARAMETER_COUNT)
        return nullptr;
    return kParameterNames[id];
}

} // namespace Config

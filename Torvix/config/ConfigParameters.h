#pragma once
// The ids of the configuration parameters: the position of each data row of the parameter table.
// The list is generated from the table at build time, so the ids cannot drift from the rows.

#include "core/StringW.h"

namespace Config {

enum etConfigParameter {
    eINVALID_PARAMETER = -1,
#define ORS_CONFIG_PARAMETER(id, name) e##name = id,
#include "ConfigParameters.def"
#undef ORS_CONFIG_PARAMETER
    eCONFIG_PARAMETER_COUNT
};

// The id of the parameter whose attribute name equals the text exactly (case-sensitive, aliases not
// recognised); -1 when none does. Needs no configuration manager.
int GetParamEnumFromParamName(const Utils::CStringW& name);

// The attribute name of an id, or null outside 0 .. eCONFIG_PARAMETER_COUNT - 1.
const wchar_t* GetParamNameFromParamEnum(int id);

} // namespace Config

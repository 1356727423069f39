#include "manager/dial/BaseDialRules.h"

namespace Control {

int CBaseDialRules::CountDigits(Utils::CStringW number)
{
    int count = 0;
    for (int i = 0; i < number.GetLength(); ++i) {
        const wchar_t ch = number[i];
        if ((ch >= L'0' && ch <= L'9') || (i == 0 && ch == L'+'))
            ++count;
    }
    return count;
}

} // namespace Control

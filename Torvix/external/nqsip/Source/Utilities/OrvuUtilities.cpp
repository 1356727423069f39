#include "external/nqsip/Source/Utilities/OrvuUtilities.h"

#include <cstring>
#include <string>

#include "core/Logger.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"

using namespace NQSIP;

CNVPairs::CNVPairs() = default;

CNVPairs::CNVPairs(char valueDelimiter, char pairDelimiter)
    : m_pairDelimiter(pairDelimiter), m_valueDelimiter(valueDelimiter)
{
}

CNVPairs::~CNVPairs() { Clear(); }

void CNVPairs::SetDelimiters(char valueDelimiter, char pairDelimiter)
{
    m_valueDelimiter = valueDelimiter;
    m_pairDelimiter = pairDelimiter;
}

void CNVPairs::Clear()
{
    while (m_pairs.GetListLength() > 0)
        delete static_cast<NVPair*>(m_pairs.Delete(0));
}

CNVPairs::NVPair* CNVPairs::Find(const char* name)
{
    NVPair* found = nullptr;
    for (void* e = m_pairs.BeginIteration(); e != nullptr; e = m_pairs.NextIteration()) {
        NVPair* pair = static_cast<NVPair*>(e);
        if (pair->m_name.GetBuf() != nullptr && strcmp(pair->m_name.GetBuf(), name) == 0) {
            found = pair;
            break;
        }
    }
    m_pairs.EndIteration();
    return found;
}

uint32_t CNVPairs::AddNVPair(const char* name, const char* value)
{
    if (IsBlank(name))
        return OUError(eOU_InvalidName);
    if (Find(name) != nullptr)
        return OUError(eOU_DuplicateName);
    m_pairs.Insert(new NVPair(name, value), -1);
    return kSuccess;
}

uint32_t CNVPairs::GetValue(const char* name, CStr& value)
{
    if (IsBlank(name))
        return OUError(eOU_InvalidName);
    NVPair* pair = Find(name);
    if (pair == nullptr) {
        value.Copy(nullptr);
        return OUError(eOU_InvalidName);
    }
    value = pair->m_value;
    return kSuccess;
}

uint32_t CNVPairs::ChangeValue(char* name, char* value)
{
    NVPair* pair = IsBlank(name) ? nullptr : Find(name);
    if (pair == nullptr)
        return OUError(eOU_InvalidName);
    pair->m_value.Copy(value);
    return kSuccess;
}

uint32_t CNVPairs::ChangeName(char* name, char* newName)
{
    if (IsBlank(name) || IsBlank(newName))
        return OUError(eOU_InvalidName);
    NVPair* pair = Find(name);
    if (pair == nullptr)
        return OUError(eOU_InvalidName);
    pair->m_name.Copy(newName);
    return kSuccess;
}

uint32_t CNVPairs::RemoveNVPair(const char* name, CStr& value)
{
    if (IsBlank(name))
        return OUError(eOU_InvalidName);
    NVPair* pair = Find(name);
    if (pair == nullptr) {
        value.Copy(nullptr);
        return OUError(eOU_InvalidName);
    }
    m_pairs.Delete(static_cast<void*>(pair));
    value = pair->m_value;
    delete pair;
    return kSuccess;
}

uint32_t CNVPairs::RemoveAt(int position, CStr& name, CStr& value)
{
    name.Copy(nullptr);
    value.Copy(nullptr);
    NVPair* pair = static_cast<NVPair*>(m_pairs.Delete(position));
    if (pair == nullptr)
        return OUError(eOU_NoPairs);
    name = pair->m_name;
    value = pair->m_value;
    delete pair;
    return kSuccess;
}

uint32_t CNVPairs::RemoveFirstNVPair(CStr& name, CStr& value) { return RemoveAt(0, name, value); }

uint32_t CNVPairs::RemoveLastNVPair(CStr& name, CStr& value) { return RemoveAt(-1, name, value); }

uint32_t CNVPairs::GetPairAtIndex(int index, CStr& name, CStr& value)
{
    name.Copy(nullptr);
    value.Copy(nullptr);
    if (index >= m_pairs.GetListLength() || m_pairs.GetListLength() == 0)
        return OUError(eOU_Error);
    NVPair* pair = static_cast<NVPair*>(m_pairs.GetElementAtPosition(index));
    if (pair == nullptr)
        return OUError(eOU_Error);
    name = pair->m_name;
    value = pair->m_value;
    return kSuccess;
}

uint32_t CNVPairs::ParseNVPairs(const char* text)
{
    if (IsBlank(text))
        return OUError(eOU_InvalidPairsString);
    uint32_t result = kSuccess;
    const char* p = text;
    bool atEnd = false;
    std::string name;
    std::string value;
    while (!atEnd) {
        name.clear();
        value.clear();
        const char* start = p;
        while (*p != 0 && *p != m_valueDelimiter && *p != m_pairDelimiter && *p != '[')
            ++p;
        name.assign(start, static_cast<size_t>(p - start));
        const char stop = *p;
        if (stop == 0) {
            atEnd = true;
        } else {
            ++p;
            if (stop == '[') {
                const char* lengthStart = p;
                while (*p != 0 && *p != ']')
                    ++p;
                const std::string lengthText(lengthStart, static_cast<size_t>(p - lengthStart));
                if (*p == ']')
                    ++p;
                else
                    atEnd = true;
                int remaining = StrToInt(lengthText.c_str());
                // Exactly that many characters; the one after them is the separator.
                while (!atEnd) {
                    const char c = *p;
                    if (c == 0) {
                        atEnd = true;
                        break;
                    }
                    ++p;
                    if (remaining <= 0)
                        break;
                    value.push_back(c);
                    --remaining;
                }
            } else if (stop == m_valueDelimiter) {
                const char* valueStart = p;
                while (*p != 0 && *p != m_pairDelimiter)
                    ++p;
                value.assign(valueStart, static_cast<size_t>(p - valueStart));
                if (*p == 0)
                    atEnd = true;
                else
                    ++p;
            }
        }
        result = AddNVPair(name.c_str(), value.c_str());
        if (IsError(result))
            return result;
    }
    return result;
}

int CNVPairs::GetStringLength()
{
    int length = 0;
    bool first = true;
    for (void* e = m_pairs.BeginIteration(); e != nullptr; e = m_pairs.NextIteration()) {
        NVPair* pair = static_cast<NVPair*>(e);
        length += (first ? 0 : 1) + pair->m_name.GetLength();
        if (!IsBlank(pair->m_value.GetBuf()))
            length += 1 + pair->m_value.GetLength();
        first = false;
    }
    m_pairs.EndIteration();
    return length;
}

uint32_t CNVPairs::GenerateNVPairs(CStr& out)
{
    std::string text;
    text.reserve(static_cast<size_t>(GetStringLength()));
    bool first = true;
    for (void* e = m_pairs.BeginIteration(); e != nullptr; e = m_pairs.NextIteration()) {
        NVPair* pair = static_cast<NVPair*>(e);
        if (!first)
            text.push_back(m_pairDelimiter);
        if (pair->m_name.GetBuf() != nullptr)
            text.append(pair->m_name.GetBuf());
        // A blank value is written as a bare name.
        if (!IsBlank(pair->m_value.GetBuf())) {
            text.push_back(m_valueDelimiter);
            text.append(pair->m_value.GetBuf());
        }
        first = false;
    }
    m_pairs.EndIteration();
    out.Copy(text.c_str());
    return kSuccess;
}

uint32_t CNVPairs::GenerateNVPairs(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return OUError(eOU_InsufficientSpace);
    CStr text;
    GenerateNVPairs(text);
    if (text.GetLength() > size - 1) {
        buffer[0] = 0;
        return OUError(eOU_InsufficientSpace);
    }
    memcpy(buffer, text.GetBuf() == nullptr ? "" : text.GetBuf(), static_cast<size_t>(text.GetLength()) + 1);
    return kSuccess;
}

CNVPairs& CNVPairs::operator=(CNVPairs& other)
{
    if (this == &other)
        return *this;
    m_pairDelimiter = other.m_pairDelimiter;
    m_valueDelimiter = other.m_valueDelimiter;
    for (void* e = other.m_pairs.BeginIteration(); e != nullptr; e = other.m_pairs.NextIteration()) {
        NVPair* pair = static_cast<NVPair*>(e);
        AddNVPair(pair->m_name.GetBuf(), pair->m_value.GetBuf());
    }
    other.m_pairs.EndIteration();
    return *this;
}

void CNVPairs::Show()
{
    CStr text;
    GenerateNVPairs(text);
    if (!IsBlank(text.GetBuf()))
        Utils::CLogger::Instance().DebugSB(kNQSIPLogCategory, "\t%s\n", text.GetBuf());
}

int serializeWithDelimiter(CStr& payload, CStr& name, CStr& value)
{
    if (payload.GetLength() > 0)
        payload.Append("&");
    payload.Append(name.GetBuf());
    payload.Append("=");
    payload.Append(value.GetBuf());
    return 1;
}

int serializeWithOffset(CStr& payload, CStr& name, CStr& value)
{
    if (payload.GetLength() > 0)
        payload.Append("&");
    payload.Append(name.GetBuf());
    payload.Append("[");
    payload.AppendInt(value.GetLength());
    payload.Append("]");
    payload.Append(value.GetBuf());
    return 1;
}

int serializeForArrayElement(CStr& array, CStr& value)
{
    array.Append("{");
    array.AppendInt(value.GetLength());
    array.Append("}");
    array.Append(value.GetBuf());
    return 1;
}

int InitializeOrvuUtils() { return RegisterErrors(kOUModuleName, kOUFacility, 0, gOrvuUtilsErrorMsgs, eOU_Count); }

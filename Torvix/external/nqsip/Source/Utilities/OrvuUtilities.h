#pragma once
// Ordered name/value pairs: the text form of every line-event payload.
//   payload := item (P item)*      item := name V value | name "[" n "]" <n bytes> | name
// with P "&" and V "=" by default.

#include <cstdint>

#include "external/nqsip/Source/Utilities/DataStructUtils.h"

class CNVPairs {
public:
    struct NVPair {
        NVPair(const char* name, const char* value) : m_name(), m_value()
        {
            m_name.Copy(name);
            m_value.Copy(value);
        }
        NQSIP::CStr m_name;
        NQSIP::CStr m_value;
    };

    CNVPairs();
    CNVPairs(char valueDelimiter, char pairDelimiter);
    CNVPairs(const CNVPairs&) = delete;
    ~CNVPairs();

    void SetDelimiters(char valueDelimiter, char pairDelimiter);
    uint32_t AddNVPair(const char* name, const char* value);
    uint32_t GetValue(const char* name, NQSIP::CStr& value);
    uint32_t ChangeValue(char* name, char* value);
    uint32_t ChangeName(char* name, char* newName);
    uint32_t RemoveNVPair(const char* name, NQSIP::CStr& value);
    uint32_t RemoveFirstNVPair(NQSIP::CStr& name, NQSIP::CStr& value);
    uint32_t RemoveLastNVPair(NQSIP::CStr& name, NQSIP::CStr& value);
    uint32_t GetPairAtIndex(int index, NQSIP::CStr& name, NQSIP::CStr& value);
    int GetNumPairs() { return m_pairs.GetListLength(); }
    void Clear();
    uint32_t ParseNVPairs(const char* text);
    uint32_t GenerateNVPairs(NQSIP::CStr& out);
    uint32_t GenerateNVPairs(char* buffer, int size);
    int GetStringLength();
    CNVPairs& operator=(CNVPairs& other);
    void Show();

private:
    NVPair* Find(const char* name);
    uint32_t RemoveAt(int position, NQSIP::CStr& name, NQSIP::CStr& value);

    NQSIP::CLinkedList m_pairs;
    char m_pairDelimiter = '&';
    char m_valueDelimiter = '=';
};

// Append one item to a payload under construction, always with "&" and "="; each returns 1.
int serializeWithDelimiter(NQSIP::CStr& payload, NQSIP::CStr& name, NQSIP::CStr& value);
int serializeWithOffset(NQSIP::CStr& payload, NQSIP::CStr& name, NQSIP::CStr& value);
int serializeForArrayElement(NQSIP::CStr& array, NQSIP::CStr& value);

// Registers the texts of this facility's words.
int InitializeOrvuUtils();

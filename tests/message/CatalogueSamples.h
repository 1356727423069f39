#pragma once
// Filled samples of every catalogue class for the table tests; the fillers are generated from
// the catalogue declarations.

#include "core/StringW.h"
#include "message/BaseMessages.h"

// Sets every own field of the message to a value other than its default (presence flags set,
// lists with several items, records filled in turn). False for a class without own fields.
bool FillSample(Msg::CBaseMessage& message, int seed);

// The declaration file of a type id ("Calls", "Media", ...); null for an unknown id.
const char* CatalogueOf(int type);

// A text that the XML writer must escape, different for every seed and field.
inline Utils::CStringW SampleText(int seed, int index)
{
    Utils::CStringW text;
    text.Format(L"t%d.%d <&> \"q\" \u00e9", seed, index);
    return text;
}

// The class's own comparison, chosen by type id (a base reference compares the header only).
bool SamplesEqual(const Msg::CBaseMessage& left, const Msg::CBaseMessage& right);

// Number of own fields of a type, and resetting one of them (with its presence flag) to the
// value of a new object.
int SampleFieldCount(int type);
void ResetSampleField(Msg::CBaseMessage& message, int index);

#pragma once
// Converts media streams between the core's media model and the line library's media-line
// records, both ways: a record for every connection of an offer or answer that we send, and a
// core connection for every media line that the far end sent.

#include <vector>

#include "core/Array.h"
#include "core/StringW.h"
#include "core/media/MediaConnection.h"
#include "core/media/MediaFormat.h"
#include "core/media/VideoFormat.h"
#include "external/nqsip/Source/APIs/LMRecords.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"

class CUAMediaConnectionHelper {
public:
    CUAMediaConnectionHelper();
    ~CUAMediaConnectionHelper();
    CUAMediaConnectionHelper(const CUAMediaConnectionHelper&) = delete;
    CUAMediaConnectionHelper& operator=(const CUAMediaConnectionHelper&) = delete;

    // The line library's quad-zero hold setting, mirrored here by whoever sets it in the library.
    static void SetUseQuadZeroesFlag(bool quadZeroes);
    static bool GetUseQuadZeroesFlag();

    // Frees the current connection and record; every conversion starts with it.
    void Reset();
    void CleanUAStructure();

    // ---- to line records ----
    // The record of one connection, owned by the helper until its next conversion.
    sLMMediaConn* GetUAFormat(Utils::CBaseMediaConnection* connection);
    void GetAudioUAFormat(Utils::CAudioConnection* connection);
    void GetVideoUAFormat(Utils::CVideoConnection* connection);
    void GetApplicationUAFormat(Utils::CApplicationConnection* connection);
    void GetControlUAFormat(Utils::CControlConnection* connection);
    static void ConvertH261ToUAParams(const Utils::CH261Format* format, std::vector<sLMFormatParam>& params);
    static void ConvertH263ToUAParams(const Utils::CH263Format* format, std::vector<sLMFormatParam>& params);
    static void ConvertH264ToUAParams(const Utils::CH264Format* format, std::vector<sLMFormatParam>& params);
    // An array of records owned by the caller (free it with DeleteUAStructures).
    int BuildUAFormats(Utils::CArray<Utils::CBaseMediaConnection*>& connections, sLMMediaConn*& records, int& count);
    // 1 for a null source; else target becomes a deep copy and 0.
    static int CopyUAFormat(const sLMMediaConn* source, sLMMediaConn& target);
    static void DeleteUAStructures(sLMMediaConn* records, int count);
    static void DeleteUAStructure(sLMMediaConn* record);
    static void DeleteUAInternals(sLMMediaConn* record);
    // Session bandwidth lists hold owned Utils::CStringW texts.
    static void BuildUASessionBandwidthAttributes(int kbps, NQSIP::CLinkedList& list);
    static void DeleteBandwidthAttributesList(NQSIP::CLinkedList& list);

    // ---- from line records ----
    // The connection of one received media line, owned by the helper; null for an unknown type.
    Utils::CBaseMediaConnection* GetApplicationFormat(sLMMediaConn* record);
    void AddMediaBandwidth(sLMMediaConn* record, Utils::CBaseMediaConnection* connection);
    void AddAudioFormats(sLMAudioFormat* formats, int count, Utils::CAudioConnection* connection);
    void AddVideoFormats(sLMVideoFormat* formats, int count, Utils::CVideoConnection* connection);
    static void ConvertUAToH261Param(sLMFormatParam* param, Utils::CH261Format* format);
    static void ConvertUAToH263Param(sLMFormatParam* param, Utils::CH263Format* format);
    static void ConvertUAToH264Param(sLMFormatParam* param, Utils::CH264Format* format);
    void AddSRTPParams(sLMMediaConn* record, Utils::CBaseMediaConnection* connection);
    // kbps from "TIAS" (bit/s) or "AS" (kbit/s) attributes; -1 when none counts.
    static int FindMaxBitRate(NQSIP::CLinkedList* bandwidthAttributes);
    static int FindMaxBitRate(const std::vector<Utils::CStringW>& bandwidthAttributes);
    // Copies an audio record into the helper and converts it; null for other media types.
    sLMMediaConn* operator=(sLMMediaConn* record);

private:
    Utils::CBaseMediaConnection* Convert(sLMMediaConn* record);

    Utils::CBaseMediaConnection* m_pCurrentConnection;
    sLMMediaConn* m_pCurrentRecord;
};

// Frees a record array from BuildUAFormats when the caller's scope ends, on every return path.
// It watches the caller's own variables, since the build fills them in after the guard exists.
class CUAMediaRecordsGuard {
public:
    CUAMediaRecordsGuard(sLMMediaConn*& records, int& count) : m_records(records), m_count(count) {}
    ~CUAMediaRecordsGuard() { CUAMediaConnectionHelper::DeleteUAStructures(m_records, m_count); }
    CUAMediaRecordsGuard(const CUAMediaRecordsGuard&) = delete;
    CUAMediaRecordsGuard& operator=(const CUAMediaRecordsGuard&) = delete;

private:
    sLMMediaConn*& m_records;
    int& m_count;
};

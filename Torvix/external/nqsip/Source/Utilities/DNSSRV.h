#pragma once
// SRV lookups (RFC 2782) through the system resolver. The line library resolves names by
// address only; this class is kept for callers that want the records.

#include <cstdint>

struct SrvHostStruct {
    uint32_t port = 0;
    uint32_t weight = 0;
    char target[260] = {0};
    uint32_t priority = 0;
};

class DNSSRV {
public:
    static constexpr int kMaxRecords = 10;
    static constexpr int kAnswerSize = 1024;

    DNSSRV();

    int resolvQuery(char* name, int cls, int type, unsigned char* answer, int size);
    int resolvDNExpand(unsigned char* message, unsigned char* end, unsigned char* source, unsigned char* target,
                       int size);
    // Queries the SRV records of the name: the answer's length, 0 or less on failure.
    int getSrvRec(char* name);
    // Reads SRV records out of a DNS answer of that length into the records (at most ten,
    // in answer order), then sorts them; the number of records kept, -1 for a bad answer.
    int ParseAnswer(unsigned char* answer, int length);
    void sortRecords(int count);
    bool cmpSrvHostRecs(int first, int second) const;
    void swapSrvHostRecs(int first, int second);
    int giveNextHostInfo(SrvHostStruct& out);
    int GetRecordCount() const;

private:
    SrvHostStruct m_records[kMaxRecords];
    int m_next = 0;
};

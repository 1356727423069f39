#include "external/nqsip/Source/Utilities/DNSSRV.h"

#include <arpa/nameser.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <resolv.h>

namespace {

uint16_t Read16(const unsigned char* p) { return (uint16_t)((p[0] << 8) | p[1]); }

} // namespace

DNSSRV::DNSSRV() = default;

int DNSSRV::resolvQuery(char* name, int cls, int type, unsigned char* answer, int size)
{
    return res_query(name, cls, type, answer, size);
}

int DNSSRV::resolvDNExpand(unsigned char* message, unsigned char* end, unsigned char* source, unsigned char* target,
                           int size)
{
    return dn_expand(message, end, source, reinterpret_cast<char*>(target), size);
}

int DNSSRV::getSrvRec(char* name)
{
    unsigned char answer[kAnswerSize];
    int length = resolvQuery(name, 1, 33, answer, sizeof answer);
    if (length <= 0) {
        std::printf("ERROR resolvQuery failed\n");
        return length;
    }
    if (length > (int)sizeof answer)
        length = sizeof answer;
    if (ParseAnswer(answer, length) < 0)
        return 0;
    return length;
}

// Every read is checked against the end of the answer: a short or lying answer stops the walk.
int DNSSRV::ParseAnswer(unsigned char* answer, int length)
{
    if (answer == nullptr || length < 12)
        return -1;
    unsigned char* end = answer + length;
    int questions = Read16(answer + 4);
    int answers = Read16(answer + 6);
    unsigned char* p = answer + 12;
    char name[NS_MAXDNAME];
    for (int i = 0; i < questions; ++i) {
        int n = resolvDNExpand(answer, end, p, reinterpret_cast<unsigned char*>(name), sizeof name);
        if (n < 0 || p + n + 4 > end) {
            std::printf("DNEXPand returned n < 0\n");
            return -1;
        }
        p += n + 4;
    }
    int filled = 0;
    for (int i = 0; i < answers && p < end; ++i) {
        int n = resolvDNExpand(answer, end, p, reinterpret_cast<unsigned char*>(name), sizeof name);
        if (n < 0 || p + n + 10 > end) {
            std::printf("DNEXPand returned n < 0\n");
            return -1;
        }
        p += n;
        int type = Read16(p);
        int dataLength = Read16(p + 8);
        p += 10;
        std::printf("type = %d\n", type);
        if (dataLength < 6 || p + dataLength > end)
            return -1;
        SrvHostStruct record;
        record.priority = Read16(p);
        record.weight = Read16(p + 2);
        record.port = Read16(p + 4);
        n = resolvDNExpand(answer, end, p + 6, reinterpret_cast<unsigned char*>(record.target), 257);
        if (n < 0) {
            std::printf("DNEXPand returned n < 0\n");
            return -1;
        }
        p += dataLength;
        if (record.target[0] != 0 && filled < kMaxRecords)
            m_records[filled++] = record;
    }
    sortRecords(filled);
    return filled;
}

void DNSSRV::sortRecords(int count)
{
    if (count > kMaxRecords)
        count = kMaxRecords;
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (cmpSrvHostRecs(i, j))
                swapSrvHostRecs(i, j);
}

bool DNSSRV::cmpSrvHostRecs(int first, int second) const
{
    const SrvHostStruct& a = m_records[first];
    const SrvHostStruct& b = m_records[second];
    if (b.priority != a.priority)
        return b.priority < a.priority;
    return b.weight > a.weight;
}

void DNSSRV::swapSrvHostRecs(int first, int second)
{
    SrvHostStruct t = m_records[first];
    m_records[first] = m_records[second];
    m_records[second] = t;
}

int DNSSRV::giveNextHostInfo(SrvHostStruct& out)
{
    if (m_next >= kMaxRecords || m_records[m_next].target[0] == 0)
        return 0;
    out = m_records[m_next++];
    return 1;
}

int DNSSRV::GetRecordCount() const
{
    int n = 0;
    while (n < kMaxRecords && m_records[n].target[0] != 0)
        ++n;
    return n;
}

#include "external/nqsip/Source/Utilities/DataStructUtils.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "external/nqsip/Source/Utilities/Errors.h"

namespace NQSIP {

namespace {

char* DupText(const char* text, size_t length)
{
    char* copy = new char[length + 1];
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// ---------------------------------------------------------------- CBuffer

CBuffer::CBuffer() = default;

CBuffer::CBuffer(int size)
{
    if (size > 0) {
        m_pData = new char[size];
        m_length = size;
    }
}

CBuffer::CBuffer(const CBuffer& other) { Copy(other.m_pData, other.m_length); }

CBuffer& CBuffer::operator=(const CBuffer& other)
{
    if (this != &other)
        Copy(other.m_pData, other.m_length);
    return *this;
}

CBuffer::~CBuffer() { delete[] m_pData; }

void CBuffer::Copy(const char* source, int length)
{
    if (source == nullptr || length <= 0) {
        Clear();
        return;
    }
    if (length != m_length) {
        delete[] m_pData;
        m_pData = new char[length];
        m_length = length;
    }
    memmove(m_pData, source, static_cast<size_t>(length));
}

void CBuffer::Append(const char* source, int length)
{
    if (length <= 0 || source == nullptr)
        return;
    if (m_length == 0) {
        Copy(source, length);
        return;
    }
    char* joined = new char[static_cast<size_t>(m_length) + static_cast<size_t>(length)];
    memcpy(joined, m_pData, static_cast<size_t>(m_length));
    memcpy(joined + m_length, source, static_cast<size_t>(length));
    delete[] m_pData;
    m_pData = joined;
    m_length += length;
}

void CBuffer::Swap(CBuffer& other)
{
    std::swap(m_pData, other.m_pData);
    std::swap(m_length, other.m_length);
}

CBuffer& CBuffer::Clear()
{
    delete[] m_pData;
    m_pData = nullptr;
    m_length = 0;
    return *this;
}

// ---------------------------------------------------------------- CStr

CStr::CStr() = default;

CStr::CStr(const char* text)
{
    if (text != nullptr)
        m_pBuf = DupText(text, strlen(text));
}

CStr::CStr(const CStr& other) { Copy(other.m_pBuf); }

CStr::~CStr() { delete[] m_pBuf; }

void CStr::Take(char* buffer)
{
    delete[] m_pBuf;
    m_pBuf = buffer;
}

void CStr::Copy(const char* text)
{
    // The text may be this string's own buffer: copy before freeing.
    char* copy = (text == nullptr || *text == 0) ? nullptr : DupText(text, strlen(text));
    Take(copy);
}

CStr& CStr::operator=(const char* text)
{
    Copy(text);
    return *this;
}

CStr& CStr::operator=(const CStr& other)
{
    if (this != &other)
        Copy(other.m_pBuf);
    return *this;
}

void CStr::CopyInt(int value)
{
    char text[64];
    IntToStr(value, text, sizeof(text), 10);
    Copy(text);
}

void CStr::CopyChar(char c)
{
    const char text[2] = {c, 0};
    Copy(text);
}

void CStr::Append(const char* text)
{
    if (text == nullptr || *text == 0)
        return;
    const size_t oldLength = m_pBuf == nullptr ? 0 : strlen(m_pBuf);
    const size_t addLength = strlen(text);
    char* joined = new char[oldLength + addLength + 1];
    if (oldLength > 0)
        memcpy(joined, m_pBuf, oldLength);
    memcpy(joined + oldLength, text, addLength);
    joined[oldLength + addLength] = 0;
    Take(joined);
}

void CStr::AppendInt(int value)
{
    char text[64];
    IntToStr(value, text, sizeof(text), 10);
    Append(text);
}

void CStr::AppendChar(char c)
{
    const char text[2] = {c, 0};
    Append(text);
}

int CStr::Format(bool replace, const char* format, void* args)
{
    if (IsBlank(format))
        return 0;
    va_list& list = *static_cast<va_list*>(args);
    // The first chunk replaces the old text when copying; later chunks append.
    bool first = replace;
    auto add = [&](const char* chunk) {
        if (first) {
            Copy(chunk);
            first = false;
        } else {
            Append(chunk);
        }
    };
    const char* p = format;
    const char* run = p;
    while (*p != 0) {
        if (*p == '%' && (p[1] == 's' || p[1] == 'S' || p[1] == 'd' || p[1] == 'D')) {
            // The literal run before the directive.
            if (p > run) {
                char* literal = DupText(run, static_cast<size_t>(p - run));
                add(literal);
                delete[] literal;
            }
            if (p[1] == 's' || p[1] == 'S') {
                const char* arg = va_arg(list, const char*);
                add(arg);
            } else {
                char number[64];
                IntToStr(va_arg(list, int), number, sizeof(number), 10);
                add(number);
            }
            p += 2;
            run = p;
        } else {
            ++p;
        }
    }
    if (p > run)
        add(run);
    return 1;
}

int CStr::CopyFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = Format(true, format, &args);
    va_end(args);
    return result;
}

int CStr::AppendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = Format(false, format, &args);
    va_end(args);
    return result;
}

int CStr::GetLength() const { return m_pBuf == nullptr ? 0 : static_cast<int>(strlen(m_pBuf)); }

void CStr::ConvertToLowerCase()
{
    if (m_pBuf != nullptr)
        NQSIP::ConvertToLowerCase(m_pBuf);
}

void CStr::ConvertToUpperCase()
{
    if (m_pBuf != nullptr)
        NQSIP::ConvertToUpperCase(m_pBuf);
}

void CStr::Trim()
{
    if (m_pBuf == nullptr)
        return;
    const int length = static_cast<int>(strlen(m_pBuf));
    int first = 0;
    while (first < length && static_cast<signed char>(m_pBuf[first]) < 33)
        ++first;
    if (first == length) {
        Take(nullptr);
        return;
    }
    int last = length - 1;
    while (static_cast<signed char>(m_pBuf[last]) < 33)
        --last;
    if (first == 0 && last == length - 1)
        return;
    Take(DupText(m_pBuf + first, static_cast<size_t>(last - first + 1)));
}

// ---------------------------------------------------------------- CTable

CTable::CTable(int count)
{
    if (count > 0) {
        m_capacity = count;
        m_ppSlots = new void*[count]();
    }
}

CTable::~CTable() { delete[] m_ppSlots; }

int CTable::AddEntry(void* entry)
{
    if (m_capacity == 0 || m_nextFree == -1)
        return -1;
    const int index = m_nextFree;
    m_ppSlots[index] = entry;
    ++m_used;
    if (m_used >= m_capacity) {
        m_nextFree = -1;
        return index;
    }
    for (int step = 1; step <= m_capacity; ++step) {
        const int candidate = (index + step) % m_capacity;
        if (m_ppSlots[candidate] == nullptr) {
            m_nextFree = candidate;
            break;
        }
    }
    return index;
}

void CTable::ClearEntry(int index)
{
    if (index < 0 || index >= m_capacity || m_ppSlots[index] == nullptr)
        return;
    m_ppSlots[index] = nullptr;
    --m_used;
    if (m_nextFree == -1)
        m_nextFree = index;
}

void CTable::ClearEntry(void* entry) { ClearEntry(GetIndex(entry)); }

int CTable::GetIndex(void* entry) const
{
    if (entry == nullptr)
        return -1;
    for (int i = 0; i < m_capacity; ++i)
        if (m_ppSlots[i] == entry)
            return i;
    return -1;
}

void* CTable::GetAt(int index) const
{
    return index < 0 || index >= m_capacity ? nullptr : m_ppSlots[index];
}

void CTable::SetAt(int index, void* entry)
{
    if (index >= 0 && index < m_capacity)
        m_ppSlots[index] = entry;
}

// ---------------------------------------------------------------- CFifo

CFifo::CFifo(int capacity, int fixedSize) { Init(capacity, fixedSize == 0); }

CFifo::CFifo() { Init(128, true); }

CFifo::~CFifo() { delete[] m_ppSlots; }

void CFifo::Init(int capacity, bool growable)
{
    if (capacity <= 0)
        capacity = 128;
    m_capacity = capacity;
    m_growBy = capacity;
    m_growable = growable;
    m_ppSlots = new void*[capacity]();
}

CFifo& CFifo::ClearFifo()
{
    for (int i = 0; i < m_capacity; ++i)
        m_ppSlots[i] = nullptr;
    m_head = m_tail = -1;
    return *this;
}

void CFifo::Grow()
{
    const int oldCapacity = m_capacity;
    void** old = m_ppSlots;
    const int count = GetFullness();
    const int head = m_head;
    m_capacity = oldCapacity + m_growBy;
    m_ppSlots = new void*[m_capacity]();
    for (int i = 0; i < count; ++i)
        m_ppSlots[i] = old[(head + i) % oldCapacity];
    m_head = count > 0 ? 0 : -1;
    m_tail = count > 0 ? count - 1 : -1;
    delete[] old;
}

int CFifo::AddTail(void* entry)
{
    if (m_head == -1) {
        m_head = m_tail = 0;
        m_ppSlots[0] = entry;
        return 0;
    }
    int next = (m_tail + 1) % m_capacity;
    if (next == m_head) {
        if (!m_growable)
            return -1;
        Grow();
        next = m_tail + 1;
    }
    m_ppSlots[next] = entry;
    m_tail = next;
    return next;
}

void* CFifo::RemoveHead()
{
    if (m_head == -1)
        return nullptr;
    void* entry = m_ppSlots[m_head];
    m_ppSlots[m_head] = nullptr;
    if (m_head == m_tail)
        m_head = m_tail = -1;
    else
        m_head = (m_head + 1) % m_capacity;
    return entry;
}

void* CFifo::GetHead() { return m_head == -1 ? nullptr : m_ppSlots[m_head]; }

void* CFifo::GetAt(int index) { return index < 0 || index >= m_capacity ? nullptr : m_ppSlots[index]; }

int CFifo::GetSize() { return m_capacity; }

int CFifo::GetFullness()
{
    if (m_head == -1 || m_tail == -1)
        return 0;
    return m_tail >= m_head ? m_tail - m_head + 1 : m_capacity - m_head + m_tail + 1;
}

// ---------------------------------------------------------------- CLinkedList

CLinkedList::CLinkedList() = default;

CLinkedList::~CLinkedList() { FreeNodes(); }

void CLinkedList::FreeNodes()
{
    ListElement* node = m_pHead;
    while (node != nullptr) {
        ListElement* next = node->m_pNext;
        delete node;
        node = next;
    }
    m_pHead = m_pTail = m_pCurrent = m_pBeforeCurrent = m_pAfterCurrent = nullptr;
    m_count = 0;
}

void CLinkedList::Unlink(ListElement* node)
{
    if (node->m_pPrev != nullptr)
        node->m_pPrev->m_pNext = node->m_pNext;
    else
        m_pHead = node->m_pNext;
    if (node->m_pNext != nullptr)
        node->m_pNext->m_pPrev = node->m_pPrev;
    else
        m_pTail = node->m_pPrev;
    // Keep the cursor's neighbours valid when a node beside it goes away.
    if (m_pBeforeCurrent == node)
        m_pBeforeCurrent = node->m_pPrev;
    if (m_pAfterCurrent == node)
        m_pAfterCurrent = node->m_pNext;
    if (m_pCurrent == node)
        m_pCurrent = nullptr;
    --m_count;
}

int CLinkedList::Insert(void* element, int position)
{
    ListElement* node = new ListElement(element);
    if (position < 0 || position >= m_count) {
        node->m_pPrev = m_pTail;
        if (m_pTail != nullptr)
            m_pTail->m_pNext = node;
        else
            m_pHead = node;
        m_pTail = node;
        return m_count++;
    }
    ListElement* at = m_pHead;
    for (int i = 0; i < position; ++i)
        at = at->m_pNext;
    node->m_pNext = at;
    node->m_pPrev = at->m_pPrev;
    if (at->m_pPrev != nullptr)
        at->m_pPrev->m_pNext = node;
    else
        m_pHead = node;
    at->m_pPrev = node;
    ++m_count;
    return position;
}

void* CLinkedList::Delete(int position)
{
    if (m_count == 0 || position >= m_count)
        return nullptr;
    ListElement* node;
    if (position < 0) {
        node = m_pTail;
    } else {
        node = m_pHead;
        for (int i = 0; i < position; ++i)
            node = node->m_pNext;
    }
    void* element = node->m_pElement;
    Unlink(node);
    delete node;
    return element;
}

int CLinkedList::Delete(void* element)
{
    for (ListElement* node = m_pHead; node != nullptr; node = node->m_pNext) {
        if (node->m_pElement == element) {
            Unlink(node);
            delete node;
            return 0;
        }
    }
    return -1;
}

int CLinkedList::GetPosition(void* element)
{
    int position = 0;
    int found = -1;
    for (void* e = BeginIteration(); e != nullptr; e = NextIteration(), ++position) {
        if (e == element) {
            found = position;
            break;
        }
    }
    EndIteration();
    if (found == -1 && element == nullptr)
        return position;
    return found;
}

void* CLinkedList::GetElementAtPosition(int position)
{
    void* found = nullptr;
    if (position < 0) {
        void* last = nullptr;
        for (void* e = BeginIteration(); e != nullptr; e = NextIteration())
            last = e;
        found = last;
    } else {
        int index = 0;
        for (void* e = BeginIteration(); e != nullptr; e = NextIteration(), ++index) {
            if (index == position) {
                found = e;
                break;
            }
        }
    }
    EndIteration();
    return found;
}

CLinkedList& CLinkedList::Reverse()
{
    ListElement* node = m_pHead;
    while (node != nullptr) {
        ListElement* next = node->m_pNext;
        std::swap(node->m_pNext, node->m_pPrev);
        node = next;
    }
    std::swap(m_pHead, m_pTail);
    return *this;
}

void* CLinkedList::BeginIteration()
{
    m_pBeforeCurrent = nullptr;
    m_pCurrent = m_pHead;
    m_pAfterCurrent = m_pCurrent != nullptr ? m_pCurrent->m_pNext : nullptr;
    return m_pCurrent != nullptr ? m_pCurrent->m_pElement : nullptr;
}

void* CLinkedList::NextIteration()
{
    if (m_pCurrent == nullptr && m_pBeforeCurrent == nullptr)
        return nullptr;
    m_pBeforeCurrent = m_pCurrent != nullptr ? m_pCurrent : m_pBeforeCurrent;
    m_pCurrent = m_pAfterCurrent;
    m_pAfterCurrent = m_pCurrent != nullptr ? m_pCurrent->m_pNext : nullptr;
    return m_pCurrent != nullptr ? m_pCurrent->m_pElement : nullptr;
}

void* CLinkedList::DeleteCurrent()
{
    ListElement* node = m_pCurrent;
    if (node == nullptr)
        return nullptr;
    void* element = node->m_pElement;
    ListElement* before = node->m_pPrev;
    ListElement* after = node->m_pNext;
    Unlink(node);
    delete node;
    if (before == nullptr) {
        // The head went away: the iteration ends here.
        m_pCurrent = m_pBeforeCurrent = m_pAfterCurrent = nullptr;
    } else {
        // Step back, so that the next step reaches the node that followed.
        m_pCurrent = before;
        m_pBeforeCurrent = before->m_pPrev;
        m_pAfterCurrent = after;
    }
    return element;
}

CLinkedList::ListElement* CLinkedList::InsertAtCurrentPosition(void* element)
{
    ListElement* node = new ListElement(element);
    ListElement* at = m_pCurrent;
    if (at == nullptr) {
        // Past the end (or no iteration): append after the last node.
        node->m_pPrev = m_pTail;
        if (m_pTail != nullptr)
            m_pTail->m_pNext = node;
        else
            m_pHead = node;
        m_pTail = node;
    } else {
        node->m_pNext = at;
        node->m_pPrev = at->m_pPrev;
        if (at->m_pPrev != nullptr)
            at->m_pPrev->m_pNext = node;
        else
            m_pHead = node;
        at->m_pPrev = node;
        m_pBeforeCurrent = node;
    }
    ++m_count;
    return node;
}

CLinkedList& CLinkedList::EndIteration()
{
    m_pCurrent = m_pBeforeCurrent = m_pAfterCurrent = nullptr;
    return *this;
}

void* CLinkedList::NextMatch(void* key, unsigned long keyLength, void* element)
{
    for (void* e = element; e != nullptr; e = NextIteration())
        if (static_cast<CListElement*>(e)->Match(key, keyLength) == 0)
            return e;
    return nullptr;
}

void* CLinkedList::Lookup(void* key, unsigned long keyLength)
{
    void* found = NextMatch(key, keyLength, BeginIteration());
    EndIteration();
    return found;
}

void* CLinkedList::FirstLookup(void* key, unsigned long keyLength)
{
    void* found = NextMatch(key, keyLength, BeginIteration());
    if (found == nullptr)
        EndIteration();
    return found;
}

void* CLinkedList::NextLookup(void* key, unsigned long keyLength)
{
    void* found = NextMatch(key, keyLength, NextIteration());
    if (found == nullptr)
        EndIteration();
    return found;
}

int CLinkedList::GetListLength() { return m_count; }

CLinkedList& CLinkedList::Clear()
{
    FreeNodes();
    return *this;
}

CLinkedList& CLinkedList::Discard()
{
    m_pHead = m_pTail = m_pCurrent = m_pBeforeCurrent = m_pAfterCurrent = nullptr;
    m_count = 0;
    return *this;
}

// ---------------------------------------------------------------- CListOfString

CListOfString::CListOfString() = default;

CListOfString::CListOfString(char* text, char* delimiters) { Parse(text, delimiters); }

CListOfString::~CListOfString()
{
    while (m_list.GetListLength() > 0)
        delete[] static_cast<char*>(m_list.Delete(0));
}

bool CListOfString::IsDelimiter(char c, char* delimiters)
{
    return delimiters != nullptr && c != 0 && strchr(delimiters, c) != nullptr;
}

int CListOfString::Parse(char* text, char* delimiters)
{
    if (text == nullptr || delimiters == nullptr || *text == 0)
        return 0;
    const char* p = text;
    while (*p != 0) {
        while (*p != 0 && IsDelimiter(*p, delimiters))
            ++p;
        const char* start = p;
        while (*p != 0 && !IsDelimiter(*p, delimiters))
            ++p;
        if (p > start)
            m_list.Insert(DupText(start, static_cast<size_t>(p - start)), -1);
    }
    return 0;
}

int CListOfString::AddHead(CStr& text)
{
    if (text.GetBuf() == nullptr)
        return 0;
    return m_list.Insert(DupText(text.GetBuf(), strlen(text.GetBuf())), 0);
}

int CListOfString::AddTail(CStr& text)
{
    if (text.GetBuf() == nullptr)
        return 0;
    return m_list.Insert(DupText(text.GetBuf(), strlen(text.GetBuf())), -1);
}

int CListOfString::RemoveHead(CStr& out)
{
    if (m_list.GetListLength() == 0) {
        out.Copy(nullptr);
        return -1;
    }
    char* text = static_cast<char*>(m_list.Delete(0));
    out.Copy(text);
    delete[] text;
    return 0;
}

int CListOfString::RemoveTail(CStr& out)
{
    if (m_list.GetListLength() == 0)
        return -1;
    char* text = static_cast<char*>(m_list.Delete(-1));
    out.Copy(text);
    delete[] text;
    return 0;
}

// ---------------------------------------------------------------- free functions

const URIEscapeEntry URIEscapeTable[] = {
    {"40", '@'}, {"3A", ':'}, {"3B", ';'}, {"3F", '?'}, {"26", '&'}, {"2F", '/'},  {"3D", '='},
    {"2B", '+'}, {"24", '$'}, {"2C", ','}, {"2A", '*'}, {"23", '#'}, {"FFF", 4095},
};

bool IsBlank(const char* text)
{
    if (text == nullptr)
        return true;
    for (; *text != 0; ++text)
        if (*text != ' ')
            return false;
    return true;
}

int IntToStr(int value, char* buffer, int size, int radix)
{
    if (buffer == nullptr || size < 2)
        return 0;
    if (radix < 2 || radix > 36)
        radix = 10;
    if (value == 0) {
        buffer[0] = '0';
        buffer[1] = 0;
        return 1;
    }
    const bool negative = value < 0;
    if (value == INT32_MIN) {
        // Its negation does not fit.
        buffer[0] = '-';
        buffer[1] = 0;
        return 1;
    }
    unsigned int magnitude = static_cast<unsigned int>(negative ? -value : value);
    int digits = 0;
    for (unsigned int v = magnitude; v != 0; v /= static_cast<unsigned int>(radix))
        ++digits;
    int count = digits + (negative ? 1 : 0);
    if (count > size - 1)
        count = size - 1;
    buffer[count] = 0;
    // Written from the right: a text that does not fit keeps its last digits.
    for (int i = count - 1; i >= 0; --i) {
        if (magnitude == 0 && negative) {
            buffer[i] = '-';
            continue;
        }
        const unsigned int digit = magnitude % static_cast<unsigned int>(radix);
        buffer[i] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        magnitude /= static_cast<unsigned int>(radix);
    }
    return count;
}

CStr& IntToStr(int value, CStr& out, int radix)
{
    char text[256];
    IntToStr(value, text, sizeof(text), radix);
    out = text;
    return out;
}

int StrToInt(const char* text)
{
    if (IsBlank(text))
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text == '-')
        return -StrToInt(text + 1);
    if (*text < '0' || *text > '9')
        return 0;
    // No overflow check, as callers expect; done unsigned so that wrapping is defined.
    unsigned int value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + static_cast<unsigned int>(*text - '0');
    return static_cast<int>(value);
}

void ConvertToLowerCase(char* text)
{
    if (IsBlank(text))
        return;
    for (; *text != 0; ++text)
        if (*text >= 'A' && *text <= 'Z')
            *text = static_cast<char>(*text - 'A' + 'a');
}

void ConvertToUpperCase(char* text)
{
    if (IsBlank(text))
        return;
    for (; *text != 0; ++text)
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
}

namespace {

void EscapeOne(CStr& text, const URIEscapeEntry& entry)
{
    const char* buf = text.GetBuf();
    if (buf == nullptr || strchr(buf, entry.character) == nullptr)
        return;
    CStr result;
    const char* run = buf;
    for (const char* p = buf; *p != 0; ++p) {
        if (*p != entry.character)
            continue;
        if (p > run) {
            char* literal = DupText(run, static_cast<size_t>(p - run));
            result.Append(literal);
            delete[] literal;
        }
        result.AppendChar('%');
        result.Append(entry.text);
        run = p + 1;
    }
    result.Append(run);
    text = result;
}

} // namespace

void EscapeURIString(CStr& text)
{
    for (const URIEscapeEntry* entry = URIEscapeTable; entry->character != 4095; ++entry)
        EscapeOne(text, *entry);
}

void EscapeURIStringForChar(CStr& text, char c)
{
    for (const URIEscapeEntry* entry = URIEscapeTable; entry->character != 4095; ++entry)
        if (entry->character == c)
            EscapeOne(text, *entry);
}

void UnescapeURIString(CStr& text)
{
    const char* buf = text.GetBuf();
    if (buf == nullptr || strchr(buf, '%') == nullptr)
        return;
    const size_t length = strlen(buf);
    char* out = new char[length + 1];
    size_t o = 0;
    for (size_t i = 0; i < length;) {
        if (buf[i] != '%') {
            out[o++] = buf[i++];
            continue;
        }
        if (length - i >= 3) {
            const int high = HexValue(buf[i + 1]);
            const int low = HexValue(buf[i + 2]);
            if (high >= 0 && low >= 0 && (high * 16 + low) != 0)
                out[o++] = static_cast<char>(high * 16 + low);
            i += 3;
            continue;
        }
        // Fewer than two characters follow: only the percent sign goes.
        ++i;
    }
    out[o] = 0;
    text.Copy(out);
    delete[] out;
}

bool ConvertHexStrToNum(const char* text, int& number)
{
    if (text == nullptr || *text == 0)
        return false;
    int value = 0;
    for (const char* p = text; *p != 0; ++p) {
        const int digit = HexValue(*p);
        if (digit < 0)
            return false;
        value = static_cast<int>(static_cast<unsigned int>(value) * 16u + static_cast<unsigned int>(digit));
    }
    number = value;
    return true;
}

} // namespace NQSIP

uint32_t parseString(NQSIP::CStr& text, char delimiter, char* out, int outSize)
{
    const int length = text.GetLength();
    if (length == 0 || out == nullptr || outSize < length + 1)
        return NQSIP::ConstructError(1, 0, 0);
    const char* buf = text.GetBuf();
    const char* at = strchr(buf, delimiter);
    if (delimiter == 0 || at == nullptr) {
        memcpy(out, buf, static_cast<size_t>(length) + 1);
        text.Copy(nullptr);
    } else {
        const size_t head = static_cast<size_t>(at - buf);
        memcpy(out, buf, head);
        out[head] = 0;
        text.Copy(at + 1);
    }
    return NQSIP::ConstructSuccess(1, 0, 0);
}

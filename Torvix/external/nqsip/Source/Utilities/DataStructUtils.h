#pragma once
// Elementary types of the line library: byte buffer, heap string, pointer table, ring FIFO,
// linked list with one cursor, list of owned strings, and text helpers. None of them locks;
// containers own their slots and nodes, never the elements they point to.

#include <cstdint>

namespace NQSIP {

class CBuffer {
public:
    CBuffer();
    explicit CBuffer(int size);
    CBuffer(const CBuffer& other);
    CBuffer& operator=(const CBuffer& other);
    virtual ~CBuffer();

    void Copy(const char* source, int length);
    void Append(const char* source, int length);
    void Swap(CBuffer& other);
    char* GetBuf() const { return m_pData; }
    int GetLength() const { return m_length; }
    CBuffer& Clear();

private:
    int32_t m_length = 0;
    char* m_pData = nullptr;
};

// 8-bit NUL-terminated text; no buffer is the normal empty state.
class CStr {
public:
    CStr();
    CStr(const char* text);
    CStr(const CStr& other);
    virtual ~CStr();

    void Copy(const char* text);
    CStr& operator=(const char* text);
    CStr& operator=(const CStr& other);
    void CopyInt(int value);
    void CopyChar(char c);
    void Append(const char* text);
    void AppendInt(int value);
    void AppendChar(char c);
    // Only %s and %d are understood; every other character is copied as it stands.
    int CopyFormat(const char* format, ...);
    int AppendFormat(const char* format, ...);
    int GetLength() const;
    char* GetBuf() const { return m_pBuf; }
    void ConvertToLowerCase();
    void ConvertToUpperCase();
    void Trim();

private:
    void Take(char* buffer);
    int Format(bool replace, const char* format, void* args);

    char* m_pBuf = nullptr;
};

class CTable {
public:
    explicit CTable(int count);
    CTable(const CTable&) = delete;
    CTable& operator=(const CTable&) = delete;
    virtual ~CTable();

    int AddEntry(void* entry);
    void ClearEntry(int index);
    void ClearEntry(void* entry);
    int GetIndex(void* entry) const;
    void* GetAt(int index) const;
    void SetAt(int index, void* entry);
    bool IsFull() const { return m_nextFree == -1; }
    bool IsEmpty() const { return m_used == 0; }

private:
    void** m_ppSlots = nullptr;
    int m_capacity = 0;
    int m_used = 0;
    int m_nextFree = 0;
};

class CFifo {
public:
    CFifo(int capacity, int fixedSize);
    CFifo();
    CFifo(const CFifo&) = delete;
    CFifo& operator=(const CFifo&) = delete;
    virtual ~CFifo();

    virtual CFifo& ClearFifo();
    virtual int AddTail(void* entry);
    virtual void* RemoveHead();
    virtual void* GetHead();
    virtual void* GetAt(int index);
    virtual int GetSize();
    virtual int GetFullness();

private:
    void Init(int capacity, bool growable);
    void Grow();

    void** m_ppSlots = nullptr;
    int m_capacity = 0;
    int m_growBy = 0;
    int m_tail = -1;
    int m_head = -1;
    bool m_growable = true;
};

// Base of the elements that the list look-ups search.
class CListElement {
public:
    virtual ~CListElement() = default;
    // 0 when the element matches the key, nonzero otherwise.
    virtual int Match(void* key, unsigned long keyLength) = 0;
    virtual int Match() { return 1; }
};

class CLinkedList {
public:
    struct ListElement {
        explicit ListElement(void* element) : m_pElement(element) {}
        void* m_pElement;
        ListElement* m_pNext = nullptr;
        ListElement* m_pPrev = nullptr;
    };

    CLinkedList();
    CLinkedList(const CLinkedList&) = delete;
    CLinkedList& operator=(const CLinkedList&) = delete;
    virtual ~CLinkedList();

    virtual int Insert(void* element, int position);
    virtual void* Delete(int position);
    virtual int Delete(void* element);
    virtual int GetPosition(void* element);
    virtual void* GetElementAtPosition(int position);
    virtual CLinkedList& Reverse();
    virtual void* BeginIteration();
    virtual void* NextIteration();
    virtual void* DeleteCurrent();
    virtual ListElement* InsertAtCurrentPosition(void* element);
    virtual CLinkedList& EndIteration();
    virtual void* Lookup(void* key, unsigned long keyLength);
    virtual void* FirstLookup(void* key, unsigned long keyLength);
    virtual void* NextLookup(void* key, unsigned long keyLength);
    virtual int GetListLength();
    virtual CLinkedList& Clear();
    virtual CLinkedList& Discard();

protected:
    void FreeNodes();
    void Unlink(ListElement* node);
    void* NextMatch(void* key, unsigned long keyLength, void* element);

    ListElement* m_pHead = nullptr;
    ListElement* m_pTail = nullptr;
    ListElement* m_pCurrent = nullptr;
    ListElement* m_pBeforeCurrent = nullptr;
    ListElement* m_pAfterCurrent = nullptr;
    int32_t m_count = 0;
};

class CListOfString {
public:
    CListOfString();
    CListOfString(char* text, char* delimiters);
    CListOfString(const CListOfString&) = delete;
    CListOfString& operator=(const CListOfString&) = delete;
    ~CListOfString();

    int Parse(char* text, char* delimiters);
    static bool IsDelimiter(char c, char* delimiters);
    int AddHead(CStr& text);
    int AddTail(CStr& text);
    int RemoveHead(CStr& out);
    int RemoveTail(CStr& out);
    int GetLength() { return m_list.GetListLength(); }
    // Read access for iteration by the owner of the list.
    CLinkedList& GetList() { return m_list; }

private:
    CLinkedList m_list;
};

struct URIEscapeEntry {
    const char* text;
    int character;
};
extern const URIEscapeEntry URIEscapeTable[];

bool IsBlank(const char* text);
int IntToStr(int value, char* buffer, int size, int radix);
CStr& IntToStr(int value, CStr& out, int radix);
int StrToInt(const char* text);
void ConvertToLowerCase(char* text);
void ConvertToUpperCase(char* text);
void EscapeURIString(CStr& text);
void EscapeURIStringForChar(CStr& text, char c);
void UnescapeURIString(CStr& text);
bool ConvertHexStrToNum(const char* text, int& number);

} // namespace NQSIP

// Splits the first field up to the delimiter off the string; a result word.
uint32_t parseString(NQSIP::CStr& text, char delimiter, char* out, int outSize);

#include "CmtList.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "digcert/DigCert.h"

namespace {

void FreeItem(char* item) { OPENSSL_free(item); }

} // namespace

void cmt_dummy_func(void*) {}

int cmt_list_set_type(CmtList* list, const void* type)
{
    if (list == nullptr)
        return -1;
    if (type != nullptr) {
        Dprintf(1, "cmt_list_set_type:Only string type is supported for now\n");
        return -1;
    }
    list->type = nullptr;
    return 0;
}

CmtList* cmt_list_new(const void* type)
{
    if (type != nullptr) {
        Dprintf(1, "cmt_list_set_type:Only string type is supported for now\n");
        return nullptr;
    }
    auto* list = static_cast<CmtList*>(OPENSSL_zalloc(sizeof(CmtList)));
    if (list == nullptr)
        return nullptr;
    list->items = sk_OPENSSL_STRING_new_null();
    if (list->items == nullptr) {
        OPENSSL_free(list);
        return nullptr;
    }
    return list;
}

int cmt_list_set_allocated_flag(CmtList* list, int flag)
{
    if (list != nullptr)
        list->allocated = flag;
    return flag;
}

int cmt_list_add(CmtList* list, char* text, int length, int copy)
{
    if (list == nullptr || text == nullptr || length <= 0)
        return -1;
    char* item = text;
    if (copy) {
        // An owning list releases every item, so it must never hold a text it did not copy.
        if (!list->allocated && sk_OPENSSL_STRING_num(list->items) > 0) {
            Dprintf(1, "cmt_list_add:List holds borrowed texts\n");
            return -1;
        }
        list->allocated = 1;
        item = OPENSSL_strndup(text, static_cast<size_t>(length));
        if (item == nullptr) {
            Dprintf(1, "%s:Memory allocation failure\n", "cmt_list_add");
            return -1;
        }
    } else if (list->allocated) {
        Dprintf(1, "cmt_list_add:List owns its texts\n");
        return -1;
    }
    if (sk_OPENSSL_STRING_push(list->items, item) <= 0) {
        if (copy)
            OPENSSL_free(item);
        return -1;
    }
    return 0;
}

int cmt_list_count(CmtList* list) { return list == nullptr ? -1 : sk_OPENSSL_STRING_num(list->items); }

char* cmt_list_nth(CmtList* list, int index)
{
    if (list == nullptr || index < 0 || index >= sk_OPENSSL_STRING_num(list->items))
        return nullptr;
    return sk_OPENSSL_STRING_value(list->items, index);
}

int cmt_list_find(CmtList* list, const char* text, char** out)
{
    if (list == nullptr || text == nullptr || sk_OPENSSL_STRING_num(list->items) <= 0)
        return -1;
    int found = -1;
    for (int i = 0; found < 0 && i < sk_OPENSSL_STRING_num(list->items); ++i)
        if (sk_OPENSSL_STRING_value(list->items, i) == text)
            found = i;
    for (int i = 0; found < 0 && i < sk_OPENSSL_STRING_num(list->items); ++i)
        if (std::strcmp(sk_OPENSSL_STRING_value(list->items, i), text) == 0)
            found = i;
    if (found >= 0 && out != nullptr)
        *out = sk_OPENSSL_STRING_value(list->items, found);
    return found;
}

void cmt_list_delete(CmtList* list, char* item)
{
    if (list == nullptr || item == nullptr)
        return;
    if (sk_OPENSSL_STRING_delete_ptr(list->items, item) != nullptr && list->allocated)
        OPENSSL_free(item);
}

int cmt_list_delete_n(CmtList* list, int index)
{
    if (list == nullptr)
        return -1;
    char* item = index >= 0 && index < sk_OPENSSL_STRING_num(list->items) ? sk_OPENSSL_STRING_delete(list->items, index)
                                                                          : nullptr;
    if (item != nullptr && list->allocated)
        OPENSSL_free(item);
    return 0;
}

void cmt_list_cleanup(CmtList* list)
{
    if (list == nullptr)
        return;
    if (list->allocated)
        sk_OPENSSL_STRING_pop_free(list->items, FreeItem);
    else
        sk_OPENSSL_STRING_free(list->items);
    OPENSSL_free(list);
}

void cmt_print_list(CmtList* list)
{
    std::printf("cmt_print_list START\n");
    if (list == nullptr || sk_OPENSSL_STRING_num(list->items) <= 0) {
        std::printf("List empty\n");
        return;
    }
    for (int i = 0; i < sk_OPENSSL_STRING_num(list->items); ++i)
        std::printf("list_entry[%d]: %s\n", i, sk_OPENSSL_STRING_value(list->items, i));
}

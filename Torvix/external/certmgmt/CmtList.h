#pragma once
// A small list of texts (file names), which owns copies of its items when asked to.

#include <openssl/safestack.h>

struct CmtList {
    const void* type;
    int allocated;
    STACK_OF(OPENSSL_STRING) * items;
};

CmtList* cmt_list_new(const void* type);
int cmt_list_set_type(CmtList* list, const void* type);
int cmt_list_set_allocated_flag(CmtList* list, int flag);
int cmt_list_add(CmtList* list, char* text, int length, int copy);
int cmt_list_count(CmtList* list);
char* cmt_list_nth(CmtList* list, int index);
int cmt_list_find(CmtList* list, const char* text, char** out);
void cmt_list_delete(CmtList* list, char* item);
int cmt_list_delete_n(CmtList* list, int index);
void cmt_list_cleanup(CmtList* list);
void cmt_dummy_func(void* item);
void cmt_print_list(CmtList* list);

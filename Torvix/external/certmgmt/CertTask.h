#pragma once
// The certificate management task: the enrolment list and settings the security manager fills at
// start-up, the trusted-certificate names it hands over, and the task with its pending-request
// worker that loads the stores, enrols, downloads the trusted certificates and renews.

#include "core/StringW.h"

struct EnrollListNode {
    unsigned char type;
    int keyLength;
    char* url;
    char* dn;
    char* cn;
    char* email;
    char* issuer;
    char* caIdentifier;
};

enum {
    CMT_EL_TYPE = 1,
    CMT_EL_URL = 2,
    CMT_EL_KEYLEN = 3,
    CMT_EL_DN = 4,
    CMT_EL_CN = 5,
    CMT_EL_EMAIL = 6,
    CMT_EL_ISSUER = 7,
    CMT_EL_CAIDENTIFIER = 8,
};

// ---- Enrolment list ----
int cmt_init_enroll_lst();
int cmt_add_el_empty_node();
int cmt_add_el_member(const char* value, unsigned member);
void cmt_free_enroll_list();
int cmt_get_enroll_lst_count();
void cmt_cleanup_enroll_lst(int flag);
void cmt_free_el_node(int index);
void print_enroll_lst(int index);
// The node at the index (borrowed), or null.
EnrollListNode* cmt_get_el_node(int index);
int cmt_create_subject(EnrollListNode* node, char* buffer, int size);

// ---- Settings ----
int torvix_SetHTTPProxy(const char* proxy);
int torvix_SetHTTPExceptionDomains(const char* domains);
int torvix_SetRenewAfter(int percent);
int torvix_SetMaxTrustCerts(int count);
// The proxy for the URL, or null for a direct connection.
const char* cmt_GetURLProxy(const char* url);
// Whether the host is reached without the proxy: the exception domains are separated by commas,
// semicolons or spaces, each matching the name itself and every name below it.
int torvix_IsExceptionDomain(const char* host);

// ---- Trusted-certificate names ----
int cmt_process_trust_certs(char* names);
// How many names wait for the download step (0 when none).
int cmt_get_tc_fname_count();

// ---- The task ----
int tsk_cmt_init(void* arg);
int tsk_cmt_process_pending_lst(void* arg);
int cmt_process_enroll_lst();
int cmt_dnload_trustcerts();
void RenewCerts(int percent);
char* torvix_dnload_file(const char* name);
int cmt_release_resources();
void torvix_GenEvent(Utils::CStringW text);
void torvix_Dprintf(int level, const char* text);

// Pauses of the task and its worker in seconds (10 between passes, 5 before each trusted file,
// 10 before each renewal check, 300 between pending passes); tests shorten them.
struct CmtTaskPacing {
    int passSeconds = 10;
    int fileSeconds = 5;
    int renewSeconds = 10;
    int pendingSeconds = 300;
};
void cmt_SetTaskPacing(const CmtTaskPacing& pacing);

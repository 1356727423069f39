#pragma once
// The certificate manager's state word: flags by which the security manager, the TLS layer and
// the certificate management task coordinate. Once shut down it stays shut down.

enum {
    CMT_STATE_HOLD = 1,
    CMT_STATE_ENROLL = 2,
    CMT_STATE_TRUST_DNLOAD = 4,
    CMT_STATE_CLOCK_SET = 8,
    CMT_STATE_ENROLLED = 16,
    CMT_STATE_SHUTDOWN = 32,
};

// Stores the word; a word with the shutdown bit is stored as the shutdown bit alone.
void cmt_SetState(int word);
void cmt_AddState(int bits);
void cmt_DelState(int bits);
int cmt_GetState();
bool cmt_IsStateSet(int bits);
// Waits that many seconds in one-second steps, returning 1 as soon as shutdown is set; otherwise
// the step count (the argument itself when it is 0 or negative).
int cmt_check_n_sleep(int steps);

#pragma once
// A line set's timer context: created by the line set when it arms a time-out event of type
// 400 with the context as data; eventId is 0 once the line set cancelled an already
// delivered event, which makes the expiry callbacks ignore it.

class CLineSet;

struct STimeoutContext {
    CLineSet* pLineSet = nullptr;
    int lineId = -1;
    int eventId = 0;
};

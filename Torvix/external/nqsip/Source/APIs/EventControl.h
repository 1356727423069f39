#pragma once
// The flat interface of the event service. Every function but the start and the stop returns
// the general failure when the service does not exist or is not started.

#include <cstdint>

#include "external/nqsip/Source/Managers/EventManager.h"

uint32_t EventManagerStart(int clientId);
uint32_t EventManagerStop(int clientId);
uint32_t CreateEventQueue(int ownerId, int* eventTypes, int count, int depth, void** queue);
uint32_t DestroyEventQueue(void* queue);
uint32_t GetEvent(void* queue, sAPIevent* event);
uint32_t ClearPendingEvents(void* queue);
uint32_t UnblockQueue(void* queue);
uint32_t PutEvent(int ownerId, const char* eventName, int eventType, char* data, int dataLength);
uint32_t PutTimeoutEvent(int ownerId, const char* eventName, int eventType, void* data, int dataLength,
                         int timeoutSeconds, long* eventId);
// As PutTimeoutEvent, due after milliseconds instead of whole seconds.
uint32_t PutTimeoutEventMs(int ownerId, const char* eventName, int eventType, void* data, int dataLength,
                           int timeoutMilliseconds, long* eventId);
uint32_t CancelTimeoutEvent(long eventId);

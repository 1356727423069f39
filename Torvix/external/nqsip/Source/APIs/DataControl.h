#pragma once
// The flat interface of the data-tuple store. Every function but the start and the stop
// returns the general failure when the store does not exist or is not started.

#include <cstdint>

// The flat interface of the store; each returns a result word.
uint32_t DataManagerStart(int clientId);
uint32_t DataManagerStop(int clientId);
uint32_t CreateDataTuple(void* data, int length, int* id);
uint32_t ConsumeDataTuple(int id, void* buffer, int* length);
uint32_t ReadDataTuple(int id, void* buffer, int* length);
uint32_t UpdateDataTuple(int id, void* data, int length);
uint32_t DataTupleLength(int id, int* length);
uint32_t CreateNamedDataTuple(char* name, void* data, int length, int lifetime);
uint32_t ConsumeNamedDataTuple(char* name, void* buffer, int* length, int wait);
uint32_t ReadNamedDataTuple(char* name, void* buffer, int* length, int wait);
uint32_t UpdateNamedDataTuple(char* name, void* data, int length);

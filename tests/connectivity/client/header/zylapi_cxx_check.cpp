// The exported header as a C++ caller sees it: the C caller's check, compiled
// as C++ (extern "C" names, the same layouts).
#define CHECK_BASE_PORT 61820u
#include "zylapi_c99_check.c"

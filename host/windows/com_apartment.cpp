/*
 * CoUninitialize runs only when CoInitializeEx succeeded, balancing the two calls.
 */
#include "com_apartment.h"

#include <objbase.h>

ComApartment::ComApartment()
    : m_initialized(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
    if (m_initialized) {
        CoUninitialize();
    }
}

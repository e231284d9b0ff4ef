#pragma once

#include <httplib.h>

namespace devserver::sync {

// Test fault: closes the request's connection so that the client gets no answer at all.
// cpp-httplib has no call for this, so the socket is found by its addresses and shut down;
// the server's own attempt to answer then fails quietly. Returns false if it was not found.
bool dropConnection(const httplib::Request& request);

} // namespace devserver::sync

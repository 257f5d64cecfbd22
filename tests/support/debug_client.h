// A debug-server client for tests: one request per connection, read until the server closes.
#pragma once

#include <string>

// Sends bytes to 127.0.0.1:port and returns everything read until the server closes (bounded by
// a generous ceiling); "<no connection>" when nothing listens.
std::string debug_client_exchange(int port, const std::string& bytes);
// The same from a client thread while this thread polls the in-process server as the main loop
// would, so that the request runs here.
std::string debug_client_request_polled(int port, const std::string& bytes);

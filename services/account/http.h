// Serves a Service over HTTP on 127.0.0.1 (cpp-httplib).
#pragma once
#include "service.h"

namespace mivo::account {

// Blocks until the server stops; answers false when the port cannot be bound.
bool serveHttp(Service& service);
// Stops a running serveHttp (from a signal handler thread): no new connections.
void stopHttp();
// Ends the connections still open (kept ones between requests, slow peers), so that
// serveHttp returns without waiting for them.
void closeConnections();

}  // namespace mivo::account

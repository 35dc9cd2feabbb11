#pragma once
// An X atom by its name, for the kit's own requests to the X server.

#include <xcb/xcb.h>

namespace testkit {

// XCB_ATOM_NONE when the server does not answer.
xcb_atom_t atom(xcb_connection_t* connection, const char* name);

} // namespace testkit

// The stand-in API server fixture of the tunnel tests, compiled into this test
// program too for the end-to-end LDAP login.
#include "unit/sts/api_server_peer.cpp"  // NOLINT(bugprone-suspicious-include)

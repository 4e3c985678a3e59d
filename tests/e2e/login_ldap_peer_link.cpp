// The stand-in API server fixture of the tunnel tests, compiled into the
// end-to-end program for the LDAP login.
#include "unit/sts/api_server_peer.cpp"  // NOLINT(bugprone-suspicious-include)

// The one header through which our code reaches the filtering platform, the IP helper's adapter
// lookup, COM GUID parsing and Winsock address parsing. On Windows it is the SDK; elsewhere our
// look-alike declarations served by the stand-in engine. The build picks the platform folder.
#pragma once

#include <quolm/fwp/fwp_sdk.hpp>
#include <quolm/fwp/fwp_constants.hpp>

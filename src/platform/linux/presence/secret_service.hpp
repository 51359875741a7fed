#pragma once
// The system secret store for the page (the remembered sign-in token): get, set and delete one
// secret by name through the Secret Service (libsecret), asynchronously, so the UI thread never
// waits on it. With no secret store on the bus every operation fails with a clear error, and
// nothing is written anywhere else.

#include "platform/linux/services.hpp"

namespace torvex::platform {

void register_secret_service(ServiceContext& ctx);

}  // namespace torvex::platform

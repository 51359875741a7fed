#pragma once
// Operations of the web-view platform itself: application information, the window and the web
// view. Declared here; what the page may actually call is the permission set's decision (for
// example "plugin:window|hide" is declared and refused).
#include "platform/linux/host_app.hpp"

namespace torvex::platform {

void register_builtin_operations(HostApp& app);

}  // namespace torvex::platform

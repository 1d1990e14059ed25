// Files the page saves (a link with a chosen file name) go into the user's
// download folder under a name that is free there, and the page is told
// where each one went, or why it did not get there.
#pragma once

#include <webkit/webkit.h>

#include "shell/host.hpp"

namespace norva::shell {

// Follows every download of `session`; `app` hears of each and outlives it.
void follow_downloads(WebKitNetworkSession* session, AppHandle* app);

}  // namespace norva::shell

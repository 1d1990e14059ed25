// The app's own scheme on WebKitGTK: the page's embedded files and the byte
// parcels of the command channel.
#pragma once

#include <webkit/webkit.h>

#include "shell/assets.hpp"
#include "shell/byte_parcels.hpp"

namespace norva::shell {

// Answers one request of the scheme from `assets` and `parcels`.
void answer_scheme_request(WebKitURISchemeRequest* request, const AssetTable* assets, ByteParcels& parcels);

}  // namespace norva::shell

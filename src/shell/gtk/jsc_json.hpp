// Values between JavaScriptCore and JSON, as the command channel carries
// them: typed arrays become JSON binary values, and an object naming bytes
// the relay sent ahead becomes those bytes.
#pragma once

#include <webkit/webkit.h>

#include <string>

#include "shell/byte_parcels.hpp"
#include "shell/gtk/handles_gtk.hpp"
#include "shell/host.hpp"

namespace norva::shell {

// `parcels` (may be null) holds the bytes the relay sent ahead.
Json json_from_jsc(JSCValue* value, ByteParcels* parcels);

ObjectPtr<JSCValue> jsc_from_json(JSCContext* ctx, const Json& value);

// The text of the object's member `key`; empty when it is no text.
std::string jsc_text_member(JSCValue* object, const char* key);

}  // namespace norva::shell

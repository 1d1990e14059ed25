/*
 * Converts values between the script engine and JSON in both directions. Plain objects are walked
 * member by member so that bytes inside them can be kept as binary values, while the remaining
 * kinds go through the engine's own JSON text. Coming in, an object that names a parcel is swapped
 * for the bytes taken from the store.
 */
#include "shell/gtk/jsc_json.hpp"

#include <cstdint>
#include <utility>

#include "shell/page_answer.hpp"

namespace norva::shell {

namespace {

// Copies the bytes out, so the result does not depend on the script value staying alive. Without
// data it is empty.
Bytes bytes_from_jsc(JSCValue* v) {
  gsize size = 0;
  const std::uint8_t* data = nullptr;
  if (jsc_value_is_typed_array(v)) {
    // The engine counts elements here, not bytes, so the byte size is asked for separately: a
    // Uint16Array of 3 elements has 6 bytes.
    gsize elements = 0;
    data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(v, &elements));
    size = jsc_value_typed_array_get_size(v);
  } else {
    data = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(v, &size));
  }
  return data ? Bytes(data, data + size) : Bytes();
}

}  // namespace

// Recurses through plain objects only. An array goes through JSON text as a whole, so typed arrays
// inside it do not become binary values.
Json json_from_jsc(JSCValue* v, ByteParcels* parcels) {
  if (!v || jsc_value_is_undefined(v) || jsc_value_is_null(v)) return nullptr;
  if (jsc_value_is_typed_array(v) || jsc_value_is_array_buffer(v)) return Json::binary(bytes_from_jsc(v));
  if (jsc_value_is_object(v) && !jsc_value_is_array(v) && !jsc_value_is_function(v)) {
    Json out = Json::object();
    const StrvPtr names(jsc_value_object_enumerate_properties(v));
    // The name list is null for an object without properties, which then gives {}.
    for (gchar** n = names.get(); n && *n; ++n) {
      const ObjectPtr<JSCValue> member(jsc_value_object_get_property(v, *n));
      out[*n] = json_from_jsc(member.get(), parcels);
    }
    // Bytes the relay sent ahead through the scheme, named by their token.
    if (const auto token = parcels ? sent_parcel_token(out) : std::nullopt) {
      // When the store has nothing under the token, the object is kept as an ordinary value.
      if (auto bytes = parcels->take(*token)) return Json::binary(std::move(*bytes));
    }
    return out;
  }
  // Strings, numbers, booleans and arrays (a legacy array of byte numbers can be
  // large: the engine's own serialiser is far faster than walking it).
  const CharsPtr text(jsc_value_to_json(v, 0));
  if (!text) return nullptr;
  // Parsing without exceptions: bad text gives a discarded value, which is turned into null.
  Json out = Json::parse(text.get(), nullptr, false);
  return out.is_discarded() ? Json(nullptr) : out;
}

// Invalid UTF-8 in a string is replaced while dumping; the default handler would throw.
ObjectPtr<JSCValue> jsc_from_json(JSCContext* ctx, const Json& value) {
  if (value.is_null()) return ObjectPtr<JSCValue>(jsc_value_new_null(ctx));
  return ObjectPtr<JSCValue>(
      jsc_value_new_from_json(ctx, value.dump(-1, ' ', false, Json::error_handler_t::replace).c_str()));
}

// A missing member reads as undefined, which is not a string, and so gives the empty text.
std::string jsc_text_member(JSCValue* object, const char* key) {
  const ObjectPtr<JSCValue> v(jsc_value_object_get_property(object, key));
  if (!jsc_value_is_string(v.get())) return {};
  const CharsPtr text(jsc_value_to_string(v.get()));
  return text ? text.get() : "";
}

}  // namespace norva::shell

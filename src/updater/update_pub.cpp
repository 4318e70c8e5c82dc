/*
 * Fills in the release key text from a build-time macro.
 */
#include "updater/update_pub.h"

namespace orvant::update_pub {

const std::string_view PUBLIC_KEY_HEX = ORVANT_UPDATE_PUBLIC_KEY_HEX;

} // namespace orvant::update_pub

/*
 * Defines the public key text from a macro the build supplies.
 */
#include "updater/update_pub.h"

namespace orvant::updater {

const std::string_view PUBLIC_KEY_HEX = ORVANT_UPDATE_PUBLIC_KEY_HEX;

} // namespace orvant::updater

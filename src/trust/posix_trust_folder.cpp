/*
 * Hands back LUMARA_TRUSTED_KEY_FOLDER as the trusted-key folder, looking nothing up itself.
 */
#include "Trust.h"

namespace lumara::trust {

std::string TrustedKeyFolder() {
    return LUMARA_TRUSTED_KEY_FOLDER;
}

}  // namespace lumara::trust
